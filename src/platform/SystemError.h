#pragma once

#include <QString>

#include <cstring>

// The system's own words for an errno value, as the engines' messages show
// them.
inline QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}
