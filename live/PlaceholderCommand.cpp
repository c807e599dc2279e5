#include "PlaceholderCommand.h"

#include <fmt/format.h>

std::string PlaceholderCommand::ToString() const
{
    return fmt::format("placeholder command of kind {}", static_cast<int>(kind_));
}
