// airlog-ship: publishes the records of airlog's logs to an MQTT broker.
#include <iostream>
#include <string>
#include <vector>

#include "ship/program.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return airlog::ship::run(arguments, std::cout, std::cerr);
}
