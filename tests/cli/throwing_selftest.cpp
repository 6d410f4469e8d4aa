// throwing_selftest.cpp - preloaded into ktcrypt by the basics test: its DES
// self-test throws a standard exception that is none of the tool's own, to
// show that the tool reports it and exits 1 instead of aborting.
#include <stdexcept>

extern "C" int ktDESTest() { throw std::logic_error("a standard exception from the DES self-test"); }
