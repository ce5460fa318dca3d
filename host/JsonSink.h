// Pointer messages as lines of JSON.
#pragma once

#include <Message.h>

#include <string>

namespace host {

// One message as a line of JSON: "what" first, then every field in order.
std::string message_to_json(const BMessage& message);

}  // namespace host
