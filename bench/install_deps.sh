# Installs what the build, the tests and the benchmarks need and this
# machine lacks. Sourced by the README's commands.
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import xlrd' >/dev/null 2>&1 || need+=(python3-xlrd)
# The CSV test reads appended tables as one, as people do.
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pandas' >/dev/null 2>&1 || need+=(python3-pandas)
command -v strace >/dev/null 2>&1 || need+=(strace)
# The full-disk soak makes small file systems of its own.
[ -x /sbin/mkfs.ext4 ] || [ -x /usr/sbin/mkfs.ext4 ] || need+=(e2fsprogs)
command -v fallocate >/dev/null 2>&1 || need+=(util-linux)
# Test hosts of the cluster tests: namespaces with their own ssh servers.
command -v ip >/dev/null 2>&1 || need+=(iproute2)
command -v ssh >/dev/null 2>&1 || need+=(openssh-client)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
# The pdsh launcher of the cluster tests, and Slurm with munge for its runs
# inside an allocation (their daemons are started by the tests).
command -v pdsh >/dev/null 2>&1 || need+=(pdsh)
[ -x /usr/sbin/slurmctld ] || need+=(slurmctld)
[ -x /usr/sbin/slurmd ] || need+=(slurmd)
command -v srun >/dev/null 2>&1 || need+=(slurm-client)
[ -x /usr/sbin/munged ] || need+=(munge)
# kestro-mpi and its tests: Open MPI.
command -v mpirun >/dev/null 2>&1 || need+=(openmpi-bin)
[ -f /usr/lib/x86_64-linux-gnu/openmpi/include/mpi.h ] || [ -f /usr/include/mpi.h ] || compgen -G '/usr/lib/*/openmpi/include/mpi.h' >/dev/null || need+=(libopenmpi-dev)
# The speed check's benchmark compares with a plain TCP transfer.
command -v iperf3 >/dev/null 2>&1 || need+=(iperf3)
# The format check of the test command.
command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
# The fuzz targets: clang and its libFuzzer runtime.
command -v clang++ >/dev/null 2>&1 || need+=(clang)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a' >/dev/null || need+=(libclang-rt-dev)
# Result files: JSON and the modern workbook, and what reads them back.
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/xlsxwriter.h ] || need+=(libxlsxwriter-dev)
# The asynchronous mode's engine.
[ -f /usr/include/liburing.h ] || need+=(liburing-dev)
/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1 || need+=(python3-openpyxl)
/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1 || need+=(python3-jsonschema)
# The report page in a browser, the workbook as a picture, the man pages.
command -v chromium >/dev/null 2>&1 || need+=(chromium)
command -v libreoffice >/dev/null 2>&1 || need+=(libreoffice-calc-nogui)
command -v pdftoppm >/dev/null 2>&1 || need+=(poppler-utils)
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v script >/dev/null 2>&1 || need+=(bsdutils)
# The Debian package's dependencies come from dpkg-shlibdeps; lintian checks
# it against Debian's policy, file tells stripped programs.
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
command -v lintian >/dev/null 2>&1 || need+=(lintian)
command -v file >/dev/null 2>&1 || need+=(file)
if [ ${#need[@]} -gt 0 ]; then
  # The packages' services stay stopped: the tests start their own servers.
  if [ ! -e /usr/sbin/policy-rc.d ] && [ "$(id -u)" -eq 0 ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d
    fsbench_policy_made=1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
fi
if [ -n "${fsbench_policy_made:-}" ]; then rm -f /usr/sbin/policy-rc.d; unset fsbench_policy_made; fi
