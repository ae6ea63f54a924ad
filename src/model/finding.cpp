/*
 * Supplies "DELETE" as the action of a finding that gives none.
 */
#include "model/finding.hpp"

namespace ovt::models {

std::string default_action() { return "DELETE"; }

}  // namespace ovt::models
