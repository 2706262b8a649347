// The formatting helpers the translators use. Until support/format.h lands,
// stand-ins with the same names are declared here (defined in stand_ins.cpp);
// once it is there its declarations are used and the stand-ins drop out.
#pragma once
#if __has_include("support/format.h")
#include "support/format.h"
#else
#include <cstdint>

#include "support/text.h"

namespace kit {

enum class DateStyle { Long, Short };

Text SgrForeground(uint8_t colour);
Text SgrBackground(uint8_t colour);
Text NumberText(int32_t value, uint8_t width);
Text UpperText(Text text);
Text TimeText();
Text DateText(DateStyle style);

}  // namespace kit
#endif
