// The fixed table of every command the page can call. Each subsystem contributes its commands
// as data (a function returning its CommandSpecs); this module gathers them once. Nothing adds
// or removes commands at run time.
#pragma once

#include <span>

#include "core/command.h"

namespace zarn {

std::span<const CommandSpec> command_table();

}  // namespace zarn
