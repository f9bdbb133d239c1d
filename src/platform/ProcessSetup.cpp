#include "ProcessSetup.h"

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace ProcessSetup {

void prepare()
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

} // namespace ProcessSetup
