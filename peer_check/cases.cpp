#include "cases.h"

const std::vector<check_case> &cases_of(role r)
{
    return r == role::module ? module_cases() : app_cases();
}

std::string case_group(const std::string &id)
{
    const size_t last = id.rfind('.');
    return last == std::string::npos ? id : id.substr(0, last);
}
