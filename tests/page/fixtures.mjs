// Records as the setup script prints them, for the page tests and screenshots.

export const checkRows = [
  { step: "os", status: "done", label: "macOS", msg: "macOS 14.5 on Apple silicon" },
  { step: "chip", status: "done", label: "Chip", msg: "Apple M2 Max, 12 cores" },
  { step: "memory", status: "done", label: "Memory", msg: "64 GB" },
  { step: "disk", status: "warn", label: "Free disk space", msg: "48 GB free: enough for text only" },
  { step: "network", status: "done", label: "Network", msg: "corvane.example reachable" },
];

export function summary(fields = {}) {
  return { step: "summary", blocking: false, ram_gb: 64, free_gb: 120, recommended: "full", ...fields };
}

export const installRun = [
  { step: "tools", status: "running", msg: "Fetching the installer tool", pct: 40 },
  { step: "tools", status: "done", msg: "Installer tool ready", pct: 100 },
  { step: "engine", status: "done", msg: "Engine 0.9.3 unpacked", pct: 100 },
  { step: "python", status: "done", msg: "Python 3.11 and 48 libraries" },
  { step: "secrets", status: "done", msg: "Engine key stored" },
  { step: "models", status: "running", msg: "Downloading models", pct: 50, done_gb: 4.5, total_gb: 9, mb_s: 38.2, eta_s: 125 },
  { step: "models", status: "done", msg: "Models ready", pct: 100 },
  { step: "service", status: "done", msg: "Engine runs in the background" },
  { step: "finished", status: "done", msg: "Setup finished" },
];

export function statusRecord(fields = {}) {
  return {
    step: "status",
    setup_running: false,
    installed: true,
    running: false,
    profile: "text",
    version: "0.9.3",
    ram_gb: 64,
    ram_percent: 41.5,
    planner: "corvane-text-8b",
    image_model: "",
    current_tool: "",
    ...fields,
  };
}

export const notInstalled = { records: [statusRecord({ installed: false, running: false, version: "" })] };

export const setupLog = [
  "2025-03-01 11:58:02 install text: starting",
  "2025-03-01 11:58:03 tools: installer tool 1.4.2 present",
  "2025-03-01 11:58:05 engine: unpacking engine.tar.gz into ~/.corvane/engine",
  "2025-03-01 11:58:41 python: 48 packages installed",
  "2025-03-01 11:58:42 secrets: engine key written",
  "2025-03-01 12:04:10 models: corvane-text-8b.gguf 4.9 GB done (resumed at 2.1 GB)",
  "2025-03-01 12:04:12 service: systemd --user unit corvane-engine.service enabled",
  "2025-03-01 12:04:13 finished",
].join("\n");

export const engineLog = [
  "12:04:14 INFO  engine 0.9.3 listening on 127.0.0.1:8765",
  "12:04:14 INFO  loaded planner corvane-text-8b (q4, 4.9 GB) in 2.31 s",
  "12:04:20 INFO  cluster: registered as worker mac-studio-office",
  "12:05:02 INFO  job 51f2: titles for 24 images",
  "12:05:09 INFO  job 51f2: done in 6.8 s",
].join("\n");
