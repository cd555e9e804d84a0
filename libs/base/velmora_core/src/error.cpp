#include "velmora/core/error.hpp"
