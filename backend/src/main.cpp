#include "lib.hpp"

int main() {
    return sondrel::run();
}
