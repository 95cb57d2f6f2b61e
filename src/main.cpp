#include <cstdio>

int main() {
    std::fputs("sorvane: the window is not built yet\n", stderr);
    return 101;
}
