#pragma once

// ApiScanRequest and its JSON form live with the other wire records.
#include "model/wire/scan_request.hpp"
