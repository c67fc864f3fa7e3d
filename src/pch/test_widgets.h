#pragma once
// Precompiled for the screen tests: the screens' set with Google Test and Qt Test.

#include "src/pch/widgets.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
