#pragma once

// Runs a scan with the default group cycling over three groups and prints
// how many bytes the server sent against what the run used.
void printCyclingBytes();
