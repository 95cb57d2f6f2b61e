// The passwords column of the shared samples' README table
// ("| file | made by | `password` | ..."), for tests and benchmarks that
// open every sample. Header-only so benchmarks can use it too.
#pragma once

#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sorvane_test {

// File name -> password ("" for a statement that needs none).
inline std::map<std::string, std::string> sample_passwords(std::istream& readme) {
    std::map<std::string, std::string> out;
    for (std::string line; std::getline(readme, line);) {
        std::vector<std::string> cols;
        std::stringstream row(line);
        for (std::string col; std::getline(row, col, '|');) cols.push_back(col);
        if (cols.size() < 4 || cols[1].find(".pdf") == std::string::npos) continue;
        auto trim = [](std::string v) {
            v.erase(0, v.find_first_not_of(" `"));
            v.erase(v.find_last_not_of(" `") + 1);
            return v;
        };
        std::string pw = trim(cols[3]);
        out[trim(cols[1])] = pw.starts_with("(") ? "" : pw;
    }
    return out;
}

}  // namespace sorvane_test
