/*
 * Hands the whole program over to meridot::run.
 */
#include "app/run.hpp"

int main() { meridot::run(); }
