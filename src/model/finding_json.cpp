#include "model/finding_json.hpp"

#include <cmath>

namespace ovt::models {

double finite_cost(const double& cost) { return std::isfinite(cost) ? cost : 0.0; }

}  // namespace ovt::models

namespace ovt {

template Result<std::vector<models::WastedResource>> json::read_text<std::vector<models::WastedResource>>(std::string_view);
template Result<std::vector<models::WastedResource>> json::read_value<std::vector<models::WastedResource>>(const nlohmann::json&);
template std::string json::write_text<std::vector<models::WastedResource>>(const std::vector<models::WastedResource>&);
template nlohmann::ordered_json json::write_value<std::vector<models::WastedResource>>(const std::vector<models::WastedResource>&);
template nlohmann::json json::write_sorted_value<std::vector<models::WastedResource>>(const std::vector<models::WastedResource>&);

}  // namespace ovt
