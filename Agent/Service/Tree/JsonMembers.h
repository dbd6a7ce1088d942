// Readers of request and registration members as the Agents exchange them:
// a name matches in any case, only a value of the wanted kind counts, and a
// later member of the name replaces an earlier one.
#pragma once

#include <string>

#include "Shared/Json/Elements.h"

namespace Agent {

bool IsMemberNamed(const std::string& member, const char* name);

// A number as a 32-bit int; -1 when it is not finite or does not fit.
int NumberToInt(double value);

// Each answers whether a member of the name and kind was found; `out` is
// left alone when none was.
bool ReadStringMember(const json::Object& fields, const char* name, std::string& out);
bool ReadBoolMember(const json::Object& fields, const char* name, bool& out);
bool ReadNumberMember(const json::Object& fields, const char* name, double& out);

}  // namespace Agent
