"""Live latency of an extraction that follows a growing file: kelpfeat-cli extract --follow runs
on a Toska file while tragen appends one set at a time; for each set, the time from tragen's
return (the set and the raised count are in the file) until the feature file's header counts
its record. Prints the median, the 90th percentile and the largest latency in milliseconds
beside the progress interval (250 ms) that bounds it.

    extract_live_latency.py BUILD_DIR [SETS]
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    cli = os.path.join(build, "cli", "kelpfeat-cli")
    tragen = os.path.join(build, "tools", "tragen", "tragen")
    with tempfile.TemporaryDirectory(prefix="kf-live-") as work:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=work)
        tra = os.path.join(work, "live.tra")
        trf = os.path.join(work, "live.trf")
        subprocess.run([tragen, "--quiet", "--sets", "10", "--samples", "2048", "--pretrigger", "512", tra],
                       check=True, env=env)
        follower = subprocess.Popen([cli, "extract", tra, "--offset", "-64", "--window", "256", "--fft", "256",
                                     "--no-cutoff", "--follow"], env=env, stdout=subprocess.DEVNULL)

        def counted():
            try:
                with open(trf, "rb") as f:
                    header = f.read(158)
                return struct.unpack_from("<I", header, 154)[0] if len(header) == 158 else 0
            except OSError:
                return 0

        try:
            expected = 10
            deadline = time.monotonic() + 30
            while counted() < expected and time.monotonic() < deadline:
                time.sleep(0.005)
            latencies = []
            for n in range(rounds):
                subprocess.run([tragen, "--quiet", "--append", "1", "--samples", "2048", "--pretrigger", "512",
                                "--seed", str(n + 2), tra], check=True, env=env)
                written = time.monotonic()
                expected += 1
                while counted() < expected and time.monotonic() < written + 10:
                    time.sleep(0.002)
                latencies.append((time.monotonic() - written) * 1000)
                time.sleep(0.05 + (n % 5) * 0.06)  # sets arrive at varied moments of the interval
        finally:
            follower.send_signal(signal.SIGTERM)
            follower.wait(timeout=30)
    latencies.sort()
    print(f"live latency over {len(latencies)} sets: median {latencies[len(latencies) // 2]:.0f} ms, "
          f"90% {latencies[int(len(latencies) * 0.9) - 1]:.0f} ms, max {latencies[-1]:.0f} ms "
          f"(progress interval 250 ms)")


if __name__ == "__main__":
    main()
