// Catalogue statements and the mapping of their rows into records.
#pragma once

#include "connection.hpp"
#include "types.hpp"
