#pragma once

#include "velmora/llm/request_bodies.hpp"
