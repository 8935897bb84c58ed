// kestro-mpi's workers: the MPI ranks (see mpi_team.cpp).
#pragma once

namespace kestro_internal {

// Starts MPI and learns this rank's number and the number of ranks; before
// the command line is read.
void mpi_team_start(int *argc, char ***argv);
// Once the command line is read: the rank's own directory (or the shared
// ones) and the team's hooks.
void mpi_team_settle();
// Runs every pass in step with the other ranks and ends the program.
[[noreturn]] void mpi_team_run();

}  // namespace kestro_internal
