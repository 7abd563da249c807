// The version every program gives with --version: the project's own, which
// the build passes in from its project(... VERSION ...).
#pragma once

#ifndef TEASREEL_VERSION
#error "TEASREEL_VERSION comes from the build (CMakeLists.txt)"
#endif
constexpr const char* PROGRAM_VERSION = TEASREEL_VERSION;
