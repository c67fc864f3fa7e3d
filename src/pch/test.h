#pragma once
// Precompiled for the core tests: the core set with Google Test and Qt Test.

#include "src/pch/core.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
