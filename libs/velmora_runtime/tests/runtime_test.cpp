/*
 * Shows that these runtime headers compile together and the test program links; its one test has
 * an empty body.
 */
#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/async_rwlock.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/watch.hpp"

#include <gtest/gtest.h>

TEST(Smoke, Builds) {}
