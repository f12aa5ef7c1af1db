#include "cases.h"
namespace { const std::vector<check_case> CASES = {}; }
const std::vector<check_case> &app_cases() { return CASES; }
