#include <cstdio>

int main() {
    std::fputs("The desktop window is not available in this build; start with --web.\n", stderr);
    return 1;
}
