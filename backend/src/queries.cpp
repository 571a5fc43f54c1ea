#include "queries.hpp"
