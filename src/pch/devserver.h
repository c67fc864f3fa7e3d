#pragma once
// Precompiled for the back-end stand-in: the core set and the HTTP library that every
// one of its files handles requests with.

#include "src/pch/core.h"

#include <httplib.h>
