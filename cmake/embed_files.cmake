# Writes a C++ source holding files as constant byte tables.
#   cmake -DOUTPUT=<file.cpp> -DROOT=<folder> -DFILES=<a;b/c> -DFUNCTION=<name> -P embed_files.cmake
# FILES (separated by "|") are relative to ROOT; each is keyed "/" + its
# relative path.
string(REPLACE "|" ";" FILES "${FILES}")
set(out "// Generated from ${ROOT}; do not edit.\n#include \"config.h\"\n\nnamespace sorvane {\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(rel IN LISTS FILES)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A terminating zero keeps an empty file's table legal; it is not counted.
  string(APPEND out "const unsigned char file_${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${rel}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  string(APPEND out "const EmbeddedFile* const files = nullptr;\n")
else()
  string(APPEND out "const EmbeddedFile files[] = {\n${table}};\n")
endif()
string(APPEND out "\n}  // namespace\n\nEmbeddedFiles ${FUNCTION}() { return {files, ${index}}; }\n\n}  // namespace sorvane\n")
# Rewrite only on change, so an unchanged tree does not rebuild.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${out}")
