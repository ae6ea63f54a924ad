#pragma once

// The whole store at once.
#include "store/accounts.hpp"
#include "store/catalogue.hpp"
#include "store/findings.hpp"
#include "store/governance.hpp"
#include "store/init.hpp"
#include "store/lifecycle.hpp"
#include "store/location.hpp"
#include "store/metrics.hpp"
#include "store/policies.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"
#include "store/records_json.hpp"
#include "store/rules.hpp"
#include "store/settings.hpp"
