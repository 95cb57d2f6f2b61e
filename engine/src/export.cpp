// Placeholder until the export run lands.
#include "quorvex/export.h"

#include "util.h"

namespace quorvex::export_ {

Expected<std::vector<FileOutcome>, RunError> run(std::span<const std::filesystem::path>,
                                                 const std::filesystem::path&,
                                                 const std::optional<std::filesystem::path>&, std::string_view) {
    return Expected<std::vector<FileOutcome>, RunError>::failure(RunError{"not built yet"});
}

std::string display_path(const std::filesystem::path& path) { return util::utf8_lossy(path.native()); }

}  // namespace quorvex::export_
