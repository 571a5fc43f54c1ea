#include "executor.hpp"
