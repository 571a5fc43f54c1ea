#include "host/host.hpp"
#include "lib.hpp"

int main(int argc, char** argv) {
    sondrel::host::read_command_line(argc, argv);
    return sondrel::run();
}
