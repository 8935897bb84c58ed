// The settings' table: every scalar setting once, with its type, its name
// and its default, and the arrays and texts that start empty. The
// definitions, restore_config_defaults and the tests that check it are made
// from it, so that none of them can drift from another.
#pragma once

// Every scalar setting once: its type, its name and its default. Both the
// definitions and restore_config_defaults are made from this table, so the
// two cannot drift apart.
// One column of settings, one of defaults, one of notes: kept as written.
// clang-format off
#define SCALAR_SETTINGS(S)                                                               \
    /* ---- Sizes, records and strides ---- */                                           \
    S(long long, kilobytes64, 512)           /* file size of a single run, KB */         \
    S(long long, reclen, 1024)               /* record length, bytes (4096 unless -r) */ \
    S(long long, numrecs64, 512)             /* records in the file */                   \
    S(long long, min_file_size, 64)          /* smallest file of automatic mode, KB */   \
    S(long long, max_file_size, 524288)      /* largest file of automatic mode, KB */    \
    S(long long, min_rec_size, 4096)         /* smallest record of automatic mode */     \
    S(long long, max_rec_size, 16777216)     /* largest record of automatic mode */      \
    S(long long, orig_min_rec_size, 4096)    /* copies taken after parsing */            \
    S(long long, orig_max_rec_size, 16777216)                                            \
    S(long long, minimum_file_size, 0)       /* -n */                                    \
    S(long long, maximum_file_size, 0)       /* -g */                                    \
    S(long long, xover, 16384)               /* above it small records are skipped */    \
    S(int, multiplier, 2)                    /* factor between sizes of automatic mode */ \
    S(long long, stride, 17)                 /* stride of the strided read, records */   \
    S(long long, page_size, 4096)                                                        \
    S(uint32_t, cache_size, 1048576)                                                     \
    S(uint32_t, cache_line_size, 32)                                                     \
    S(flag8, sflag, 0) S(flag8, rflag, 0) S(flag8, nflag, 0) S(flag8, gflag, 0)          \
    S(flag8, yflag, 0) S(flag8, qflag, 0) S(flag8, NOCROSSflag, 0) S(flag8, stride_flag, 0) \
    S(int, s_count, 0) S(int, r_count, 0)                                                \
    /* ---- Test selection and run shape ---- */                                         \
    S(flag8, auto_mode, 0) S(flag8, aflag, 0) S(flag8, RWONLYflag, 0) S(flag8, Eflag, 0) \
    S(flag8, noretest, 0) S(flag8, restf, 0) S(flag8, Uflag, 0)                          \
    S(int, rest_val, 0)                      /* -+q pause between tests, seconds */      \
    S(flag8, include_tflag, 0)                                                           \
    S(long long, include_mask, 0)            /* bit N: test N selected */                \
    /* ---- I/O modes and data ---- */                                                   \
    S(flag8, fflag, 0) S(flag8, no_unlink, 0) S(flag8, oflag, 0) S(flag8, odsync, 0)     \
    S(flag8, include_close, 0) S(flag8, include_flush, 0)                                \
    S(flag8, pflag, 0) S(flag8, purge, 0) S(flag8, mflag, 0) S(flag8, multi_buffer, 0)   \
    S(flag8, mmapflag, 0) S(flag8, mmapnsflag, 0) S(flag8, mmapasflag, 0)                \
    S(flag8, mmapssflag, 0) S(flag8, mmap_mix, 0)                                        \
    S(flag8, file_lock, 0) S(flag8, rlocking, 0) S(flag8, share_file, 0)                 \
    S(flag8, disrupt_flag, 0) S(flag8, unbuffered, 0)                                    \
    S(long long, depth, 0)                   /* -k, -H */                                \
    S(flag8, no_copy_flag, 0) S(flag8, async_flag, 0) S(flag8, k_flag, 0) S(flag8, h_flag, 0) \
    S(float, compute_time, 0.0f)             /* -J, seconds */                           \
    S(flag8, compute_flag, 0) S(flag8, jflag, 0)                                         \
    S(flag8, w_traj_flag, 0) S(flag8, r_traj_flag, 0)                                    \
    S(flag8, Q_flag, 0)                                                                  \
    S(long long, fetchon, 0)                 /* raised to 1 at start-up */               \
    S(int, direct_flag, 0)                                                               \
    /* ---- Verification and data content ---- */                                       \
    S(flag8, verify, 1)                                                                  \
    S(int8_t, sverify, 1)                    /* 0 full, 1 first word of each page, 2 read only */ \
    S(uint32_t, pattern, 0)                                                              \
    S(flag8, diag_v, 0) S(flag8, X_flag, 0) S(flag8, Z_flag, 0)                          \
    S(int8_t, dedup, 0) S(int8_t, dedup_interior, 0) S(int8_t, dedup_compress, 0)        \
    /* ---- Output and reporting ---- */                                                 \
    S(flag8, OPS_flag, 0) S(flag8, MS_flag, 0) S(flag8, Rflag, 0) S(flag8, bif_flag, 0)  \
    S(flag8, cpuutilflag, 0) S(flag8, silent, 0) S(flag8, Cflag, 0) S(flag8, hflag, 0)   \
    /* ---- Throughput mode ---- */                                                      \
    S(flag8, trflag, 0) S(flag8, lflag, 0) S(flag8, uflag, 0) S(flag8, mfflag, 0)        \
    S(flag8, use_thread, 0) S(flag8, xflag, 0) S(flag8, seq_mix, 0) S(flag8, Kplus_flag, 0) \
    S(flag8, aggflag, 0) S(flag8, L_flag, 0)                                             \
    S(long long, num_child, 0) S(long long, mint, 0) S(long long, maxt, 0)               \
    S(long long, delay_start, 0)             /* -d, microseconds */                      \
    S(int, pct_read, 0)                                                                  \
    S(int, Kplus_readers, 0)                                                             \
    /* ---- Cluster mode and speed check ---- */                                         \
    S(int, clients_found, 0)                                                             \
    S(flag8, distributed, 0) S(flag8, master_tamvel, 0) S(flag8, client_tamvel, 0)       \
    S(flag8, speed_code, 0) S(flag8, master_name_given, 0)                              \
    S(int, proto_version, 21)                                                            \
    /* ---- Names and texts ---- */                                                      \
    S(int, splash_line, 0)

// The arrays and texts, all empty at the start: their definitions below
// carry no default, and restore_config_defaults clears them.
#define CLEARED_SETTINGS(C)                                                              \
    C(s_range) C(r_range) C(include_test) C(mountname) C(write_traj_filename)            \
    C(read_traj_filename) C(bif_filename) C(filearray) C(client_filename)                \
    C(controlling_host_name) C(filename) C(dummyfile) C(splash) C(command_line)

// clang-format on

#define DEFAULT_TFILE "tamvel"  // the stem of the stream files
