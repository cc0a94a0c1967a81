#!/usr/bin/env bash
# A statistics update of the same champions read by 1 and by 3 readers, against the stand-in
# statistics site with its realistic delays (the list 0.6 s after load, a tab's list 0.35 s after
# its click): both times, the ratio, the browsers' peak memory (RSS summed over the browser
# processes, the drivers left out) and whether both saved the same file.
#   bench/crawl_time.sh [BUILD_DIR] [CHAMPIONS] [READERS...]   (defaults: build 24 1 3)
#   bench/crawl_time.sh build 173 3 5 6   a full update of every champion with 3, 5 and 6 readers
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
n=${2:-24}
shift $(($# > 2 ? 2 : $#))
readers=("${@:-1}")
[ $# -eq 0 ] && readers=(1 3)
work=$(mktemp -d)
site_pid=
trap '[ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null; rm -rf "$work"' EXIT
"$build/tests/vantrel-stats-site" "$n" --list-delay 600 --tab-delay 350 --data-dragon >"$work/site" &
site_pid=$!
for _ in $(seq 100); do [ -s "$work/site" ] && break; sleep 0.05; done
url=$(cat "$work/site")
export VANTREL_STATS_URL=$url VANTREL_DDRAGON_URL=$url VANTREL_DRIVER_URL=http://127.0.0.1:9
export XDG_CACHE_HOME=$work/cache
keys=()
for i in $(seq "$n"); do keys+=("Champ$i"); done

# Peaks of the summed RSS and PSS (kB) of PID's descendants but the drivers, sampled every 0.2 s
# while it runs. RSS counts the pages the browser's processes share once per process; PSS shares them out.
peak_rss() {
  python3 - "$1" <<'PY'
import os, sys, time
root, peak, peak_pss = int(sys.argv[1]), 0, 0
def read(path):
    try:
        with open(path) as f: return f.read()
    except OSError: return ""
while os.path.exists(f"/proc/{root}") and "State:\tZ" not in read(f"/proc/{root}/status"):
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            stat = read(f"/proc/{d}/stat")
            if stat: children.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(d))
    total, pss, todo = 0, 0, [root]
    while todo:
        for c in children.get(todo.pop(), []):
            todo.append(c)
            if read(f"/proc/{c}/comm").strip() in ("chromedriver", "msedgedriver"): continue
            for line in read(f"/proc/{c}/status").splitlines():
                if line.startswith("VmRSS:"): total += int(line.split()[1])
            for line in read(f"/proc/{c}/smaps_rollup").splitlines():
                if line.startswith("Pss:"): pss += int(line.split()[1])
    peak, peak_pss = max(peak, total), max(peak_pss, pss)
    time.sleep(0.2)
print(peak, peak_pss)
PY
}

declare -A seconds memory shared
for r in "${readers[@]}"; do
  home=$work/home-$r
  mkdir -p "$home/data" "$work/tmp-$r"
  start=$(date +%s%N)
  VANTREL_HOME=$home TMPDIR=$work/tmp-$r "$build/bin/vantrel-updater" heroes "${keys[@]}" --parallel "$r" >"$work/out-$r" 2>&1 &
  pid=$!
  peak_rss "$pid" >"$work/rss-$r" &
  sampler=$!
  code=0
  wait "$pid" || code=$?
  end=$(date +%s%N)
  wait "$sampler"
  seconds[$r]=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
  read -r rss pss <"$work/rss-$r"
  memory[$r]=$((rss / 1024))
  shared[$r]=$((pss / 1024))
  rows=$(($(wc -l <"$home/data/hero_augments.csv") - 1))
  printf '%d 个读取器: %s 秒, 浏览器内存峰值 RSS 合计 %s MB (PSS 合计 %s MB), 退出码 %d, 写入 %d 行\n' \
    "$r" "${seconds[$r]}" "${memory[$r]}" "${shared[$r]}" "$code" "$rows"
done
first=${readers[0]}
for r in "${readers[@]:1}"; do
  awk -v a="${seconds[$first]}" -v b="${seconds[$r]}" -v r="$r" -v f="$first" 'BEGIN { printf "%d 个读取器比 %d 个快 %.2f 倍\n", r, f, a / b }'
  if cmp -s "$work/home-$first/data/hero_augments.csv" "$work/home-$r/data/hero_augments.csv"; then
    echo "$r 个读取器保存的文件与 $first 个的逐字节相同"
  else
    echo "❌ $r 个读取器保存的文件与 $first 个的不同"
  fi
done
