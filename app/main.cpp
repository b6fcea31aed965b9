/*
 * Enters run, which ends the process itself instead of returning here.
 */
#include "program/lib.hpp"

int main() { qv_tray_lib::run(); }
