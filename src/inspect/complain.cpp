#include "inspect/commands.h"

#include <iostream>

namespace vantor::inspect {

void complain(const std::string& message) { std::cerr << "vantor-inspect: " << message << std::endl; }

}  // namespace vantor::inspect
