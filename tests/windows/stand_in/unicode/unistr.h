#pragma once
#include "icu.h"
