/*
 * Hands the process to corvane::run, which ends it without returning here.
 */
#include "lib/run.h"

int main(int argc, char** argv) {
    corvane::run(argc, argv);
}
