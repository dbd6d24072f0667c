#pragma once
// Highway's own Sin, dispatched like the vector path: the yardstick of its sine in tests.

// sine[k] = Highway's Sin(x[k]) on the instruction set the vector path runs on.
void highwaySineMany(const float* x, int count, float* sine);
