// Cluster distribution: master and client sides.
#pragma once

void cleanup_children();
int get_client_info();
