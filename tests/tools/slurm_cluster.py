"""A one-node Slurm cluster on this machine, started and stopped by a test.

As root, with Debian's slurm-wlm and munge: a temporary directory holds a
munge key and a munged of its own, a slurm.conf naming this host as the only
node (all its CPUs, on 127.0.0.1, unprivileged ports picked free), and the
state, spool, pid and log files of slurmctld and slurmd. Nothing outside the
directory is written, and no system daemon is used. Every daemon carries a
marker in its environment, inherited by the job steps it starts, so stop()
can find and end every process of the cluster and leftovers() can show that
none is left.

    reason = unavailable_reason()      # None, or why the cluster cannot run
    with SlurmCluster() as cluster:    # started; stopped on leaving, always
        proc = cluster.sbatch(script_text, array="1-4", cwd=some_dir)
        cluster.run(["squeue"])        # any client command on this cluster
    cluster.leftovers()                # [] after the stop
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "scancel", "sinfo", "scontrol", "squeue")
PACKAGES = "slurm-wlm munge"
MARKER = "WS_SLURM_CLUSTER"


def unavailable_reason():
    """Why a cluster cannot be started here, or None when it can."""
    if os.name != "posix" or os.geteuid() != 0:
        return "the one-node Slurm cluster needs root (its daemons run as root)"
    missing = [p for p in DAEMONS + CLIENTS if shutil.which(p) is None]
    if missing:
        return f"{', '.join(missing)} not found (Debian packages: {PACKAGES})"
    return None


class ClusterError(RuntimeError):
    pass


def _die_with_parent():
    """In a daemon before its exec: ended by SIGTERM when the test process
    that started it dies, however it dies (PR_SET_PDEATHSIG)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def _free_ports(count):
    """Ports on the loopback that are free now (unprivileged, from the
    kernel's ephemeral range)."""
    socks = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


class SlurmCluster:
    """A one-node cluster; start() and stop(), or use it as a context manager."""

    def __init__(self, cpus=None, timeout=60.0, parent=None):
        self.cpus = cpus or os.cpu_count() or 1
        self.timeout = timeout
        self.parent = parent
        self.node = socket.gethostname().split(".")[0]
        self.dir = None
        self.conf = None
        self.procs = {}

    # ------------------------------------------------------------ set-up

    def _write_files(self):
        self.dir = Path(tempfile.mkdtemp(prefix="ws-slurm-", dir=self.parent))
        # munged wants every directory above its socket searchable by all.
        os.chmod(self.dir, 0o711)
        for sub in ("state", "spool", "log"):
            (self.dir / sub).mkdir()
        key = self.dir / "munge.key"
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(os.urandom(1024))
        ctld_port, slurmd_port = _free_ports(2)
        d = self.dir
        self.conf = d / "slurm.conf"
        self.conf.write_text(f"""\
ClusterName=wstest
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthInfo=socket={d}/munge.socket
CredType=cred/munge
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/log/slurmctld.log
SlurmdLogFile={d}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
MinJobAge=5
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN
PartitionName=test Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
""")

    def env(self):
        """The environment for client commands of this cluster. It carries
        the marker, so the jobs they submit (which take it along) do too."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("SLURM_", "SBATCH_", "SQUEUE_"))}  # no outer cluster's
        env.update(SLURM_CONF=str(self.conf), **{MARKER: str(self.dir)})
        return env

    def _spawn(self, name, cmd):
        env = self.env()
        out = open(self.dir / "log" / f"{name}.out", "wb")
        try:
            self.procs[name] = subprocess.Popen(
                cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                env=env, start_new_session=True, preexec_fn=_die_with_parent)
        finally:
            out.close()

    def _wait_for(self, what, ready):
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            for name, p in self.procs.items():
                if p.poll() is not None:
                    raise ClusterError(f"{name} ended with status {p.returncode} while waiting "
                                       f"for {what}:\n{self.logs()}")
            if ready():
                return
            time.sleep(0.1)
        raise ClusterError(f"timed out after {self.timeout:.0f} s waiting for {what}:\n{self.logs()}")

    def start(self):
        reason = unavailable_reason()
        if reason:
            raise ClusterError(reason)
        try:
            self._write_files()
            d = self.dir
            self._spawn("munged", ["munged", "-F", f"--socket={d}/munge.socket",
                                   f"--key-file={d}/munge.key", f"--pid-file={d}/munged.pid",
                                   f"--log-file={d}/log/munged.log", f"--seed-file={d}/munge.seed"])
            self._wait_for("munged", lambda: (d / "munge.socket").exists())
            self._spawn("slurmctld", ["slurmctld", "-D", "-i", "-f", str(self.conf)])
            self._wait_for("slurmctld", lambda: self.run(["scontrol", "ping"]).returncode == 0)
            self._spawn("slurmd", ["slurmd", "-D", "-f", str(self.conf), "-N", self.node])
            self._wait_for("the node to be idle", lambda: self.node_state() == "idle")
        except BaseException:
            self.stop()
            raise
        return self

    # ------------------------------------------------------------ use

    def run(self, cmd, **kw):
        """A client command (scontrol, sinfo, sbatch, ...) on this cluster."""
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(cmd, env=self.env(), timeout=self.timeout, **kw)

    def node_state(self):
        proc = self.run(["sinfo", "-h", "-N", "-n", self.node, "-o", "%T"])
        return proc.stdout.strip() if proc.returncode == 0 else None

    def sbatch(self, script, args=(), array=None, cwd=None, timeout=None):
        """sbatch --wait of the script text in cwd, as a job array of the
        given indices ("1-4") when array is given, with further sbatch
        arguments; the finished sbatch's CompletedProcess: stdout the job id
        (--parsable), status the highest of the tasks'."""
        path = self.dir / f"job-{time.monotonic_ns()}.sh"
        path.write_text(script)
        cmd = ["sbatch", "--wait", "--parsable", *([f"--array={array}"] if array else []),
               *args, str(path)]
        return subprocess.run(cmd, cwd=cwd, env=self.env(), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=timeout or 10 * self.timeout)

    def logs(self):
        parts = []
        for f in sorted((self.dir / "log").glob("*")) if self.dir else []:
            text = f.read_text(errors="replace").splitlines()[-15:]
            parts.append(f"--- {f.name}\n" + "\n".join(text))
        return "\n".join(parts)

    # ------------------------------------------------------------ stop

    def leftovers(self):
        """Pids of processes that carry this cluster's marker."""
        if self.dir is None:
            return []
        mark = b"\0" + f"{MARKER}={self.dir}".encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark in b"\0" + f.read() + b"\0":
                        found.append(int(entry))
            except OSError:
                pass  # gone, or not ours to read
        return found

    def stop(self):
        """Cancels the jobs, ends every process of the cluster (TERM, then
        KILL after a grace time) and removes its directory. Safe to call more
        than once."""
        ctld = self.procs.get("slurmctld")
        if ctld is not None and ctld.poll() is None:
            try:
                if self.run(["squeue", "-h", "-o", "%i"]).stdout.strip():
                    self.run(["scancel", "--full", "--user=root"])
                    deadline = time.monotonic() + 15
                    while self.run(["squeue", "-h", "-o", "%i"]).stdout.strip() and \
                            time.monotonic() < deadline:
                        time.sleep(0.2)
            except (OSError, subprocess.SubprocessError):
                pass  # the daemons are ended below all the same
        for name in ("slurmd", "slurmctld", "munged"):
            p = self.procs.get(name)
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Job steps outlive a stopped slurmd: end those that carry the marker.
        deadline = time.monotonic() + 10
        sig = signal.SIGTERM
        while True:
            pids = self.leftovers()
            if not pids:
                break
            if time.monotonic() > deadline + 10:
                break  # unkillable (in the kernel): leftovers() still names it
            if time.monotonic() > deadline:
                sig = signal.SIGKILL
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            time.sleep(0.2)
        self.procs.clear()
        if self.dir is not None and self.dir.exists():
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
