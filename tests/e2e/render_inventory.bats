#!/usr/bin/env bats
# tmpl render from the inventory: the built-in cluster-wide templates
# rendered from a database of five nodes on two subnets, each result read by
# the program that reads it on a head node (unpacked by
# scripts/fetch-test-tools and laid over /usr inside the namespace).

load lib/talvex

setup() {
  tv_setup
  mkdir -p "$TV_CASE/varlib/talvex"
  tv_run -- init database
  [ "$status" -eq 0 ]
  sqlite3 "$TV_CASE/varlib/talvex/talvex.db" <"$BATS_TEST_DIRNAME/fixtures/inventory.sql"
  TOOLS=$(readlink -f "${TALVEX_TEST_TOOLS:-$BATS_TEST_DIRNAME/../../.cache/test-tools}/root")
  TV_KEEP=("$TOOLS")
  WITH_TOOLS="mount -t overlay overlay -o lowerdir=$TOOLS/usr:/usr /usr"
}
teardown() { tv_teardown; }

need_tools() {
  [ -x "$TOOLS/usr/sbin/dhcpd" ] || skip "the consumers are not unpacked: run scripts/fetch-test-tools"
}

@test "genders: one line per node, read back by nodeattr" {
  need_tools
  tv_run --pre "$WITH_TOOLS" --post "nodeattr -f /etc/genders -k; nodeattr -f /etc/genders -q compute; nodeattr -f /etc/genders -v node01 gpu" \
    -- tmpl render genders --hostname head
  [ "$status" -eq 0 ]
  tv_assert_eq "$(cat "$TV_CASE/etc/genders")" "# Cluster default: rendered by talvex from the inventory; edits are overwritten.
head arch=x86_64,os=rocky9,head
node01 rack=1,arch=x86_64,os=rocky9,compute,gpu=a100
node02 rack=1,arch=x86_64,os=rocky9,compute
node03 arch=x86_64,os=rocky9,compute,rack=r2-top
node04 rack=2,arch=x86_64,os=rocky9,compute"
  tv_assert_eq "$(cat "$TV_CASE/post.out")" "nodeattr: 0 parse errors discovered
node[01-04]
a100"
}

@test "dhcpd: a subnet per subnet and a host per interface with a MAC, accepted by dhcpd -t" {
  need_tools
  tv_run --pre "$WITH_TOOLS" --post "dhcpd -t -cf /etc/dhcp/dhcpd.conf >/dev/null 2>&1; echo \$?" \
    -- tmpl render dhcpd --node head --cluster hpc
  [ "$status" -eq 0 ]
  [ "$(cat "$TV_CASE/post.out")" = 0 ]
  grep -q '^next-server 10.1.0.1;$' "$TV_CASE/etc/dhcp/dhcpd.conf"
  grep -q '^host node04-eth1 {$' "$TV_CASE/etc/dhcp/dhcpd.conf"
  [ "$(grep -c '^host ' "$TV_CASE/etc/dhcp/dhcpd.conf")" -eq 6 ]
  ! grep -q '10.2.0.11' "$TV_CASE/etc/dhcp/dhcpd.conf"
}

@test "dns: forward and reverse zones loaded by named-checkzone" {
  need_tools
  local z checks=""
  for z in cluster.example ib.cluster.example 0.1.10.in-addr.arpa 2.10.in-addr.arpa; do
    checks+="named-checkzone -i local -k fail $z /etc/bind/talvex/db.$z | tail -1; "
  done
  tv_run --pre "$WITH_TOOLS" --post "$checks named-checkconf /etc/bind/named.conf.talvex && echo conf ok" \
    -- tmpl render dns --node head
  [ "$status" -eq 0 ]
  tv_assert_eq "$(cat "$TV_CASE/post.out")" "OK
OK
OK
OK
conf ok"
  grep -q $'^login\tIN CNAME\tnode01$' "$TV_CASE/etc/bind/talvex/db.cluster.example"
  # The serial is a number where the template asked for one.
  grep -Eq $'^\t\t[0-9]{10}\t; serial$' "$TV_CASE/etc/bind/talvex/db.cluster.example"
}

@test "slurm-nodes: nodes of equal CPUs on one line, a partition of all" {
  tv_run -- tmpl render slurm-nodes --hostname head --cluster hpc
  [ "$status" -eq 0 ]
  tv_assert_eq "$(cat "$TV_CASE/etc/slurm/nodes.conf")" "# Cluster hpc: rendered by talvex from the inventory; edits are overwritten.
NodeName=node[01-02,04] CPUs=32 State=UNKNOWN
NodeName=node03 CPUs=64 State=UNKNOWN
PartitionName=compute Nodes=node[01-04] Default=YES MaxTime=INFINITE State=UP"
}

@test "--all-nodes writes each node's files under OUTPUT/NODE, read by automount" {
  need_tools
  tv_run -- tmpl render autofs --all-nodes -o /srv/nodes --domain cluster.example
  [ "$status" -eq 0 ]
  [ "$(grep -c '^>>> 节点 ' <<<"$output")" -eq 5 ]
  [ "$(tail -n1 <<<"$output")" = "✅ 模板渲染完成: 5 个节点" ]
  [ "$(cat "$TV_CASE/srv/nodes/node03/etc/auto.share")" = 'apps -rw,soft,intr node03.cluster.example:/export/&' ]
  [ ! -e "$TV_CASE/etc/auto.master" ]

  # One node's maps as its automounter reads them.
  tv_run --pre "$WITH_TOOLS" \
    --post "printf '[ autofs ]\nmaster_map_name = /srv/nodes/node02/etc/auto.master\n' >/etc/autofs.conf; sed -i 's|/etc/auto.share|/srv/nodes/node02/etc/auto.share|' /srv/nodes/node02/etc/auto.master; automount -m 2>/dev/null" \
    -- tmpl render autofs --nodes 'node[02]' -o /srv/nodes
  [ "$status" -eq 0 ]
  grep -q '^  apps | -rw,soft,intr node02.cluster.local:/export/&$' "$TV_CASE/post.out"
}

@test "--nodes: a failing node is named with its place, the others are written" {
  printf '%s' 'stages:
  post:
    - type: file
      path: /etc/id
      content: "{{ if eq .Node.Hostname \"node02\" }}{{ index .Node.Nope 1 }}{{ end }}{{ .Node.Hostname }} {{ .Node.IP }}"
' >"$TV_CASE/work/t.yaml"
  tv_run -- tmpl render t -f t.yaml --nodes 'node[01-03],nosuch' -o out
  [ "$status" -eq 1 ]
  [ "$(cat "$TV_CASE/work/out/node01/etc/id")" = 'node01 10.1.0.11' ]
  [ "$(cat "$TV_CASE/work/out/node03/etc/id")" = 'node03 10.1.0.13' ]
  [ ! -e "$TV_CASE/work/out/node02" ]
  [[ "${stderr_lines[0]}" == "Error: 节点 node02: 模板渲染失败: 执行内容模板失败: 阶段 post 第 1 步 (模板文件第 5 行第 "* ]]
  [[ "$output" == *"[w] 清单中没有这些节点，已跳过: nosuch"* ]]
  [ "$(tail -n1 <<<"$output")" = "❌ 3 个节点中 1 个渲染失败: node02" ]
}

@test "refusals of the node selection" {
  tv_run -- tmpl render autofs --node nosuch
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 节点不存在: nosuch" ]
  tv_run -- tmpl render autofs --nodes 'cn[1-4]' -o out
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 主机范围 'cn[1-4]' 没有匹配清单中的任何节点" ]
  tv_run -- tmpl render autofs --all-nodes
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: --nodes 和 --all-nodes 须用 -o/--output 指定输出目录（不能是 /）: 每个节点的文件写在 OUTPUT/节点名/ 下" ]
  [ ! -e "$TV_CASE/etc/auto.master" ]
  [ ! -e "$TV_CASE/work/out" ]
}

@test "tmpl list: every template, site files first by name" {
  tv_run -- tmpl list
  [ "$status" -eq 0 ]
  tv_assert_eq "$output" "NAME          DESCRIPTION                                                                                             SOURCE
autofs        AutoFS server for Talvex clusters                                                                       builtin
dhcpd         ISC dhcpd configuration with the cluster's subnets and a fixed address for every interface with a MAC   builtin
dns           BIND zones of the cluster, forward and reverse, for the subnets that serve DNS                          builtin
genders       The genders database of the cluster's nodes, for pdsh -g and nodeattr                                   builtin
hosts         Cluster hosts in /etc/hosts, one line per interface, the local lines kept                               builtin
slurm-nodes   Slurm NodeName lines grouped by CPU count, and a partition of them, for slurm.conf to include           builtin"

  mkdir -p "$TV_CASE/etc/talvex/templates"
  printf 'description: our own autofs\nstages:\n  post:\n    - type: script\n      content: site {{ .Node.Hostname }}\n' \
    >"$TV_CASE/etc/talvex/templates/autofs.yaml"
  tv_run -- tmpl list -o json
  [ "$status" -eq 0 ]
  [ "$(jq -r '.[0] | "\(.name)|\(.description)|\(.source)"' <<<"$output")" = 'autofs|our own autofs|/etc/talvex/templates/autofs.yaml' ]
  [ "$(jq -r '.[1].source' <<<"$output")" = builtin ]
  [ "$(jq length <<<"$output")" -eq 6 ]

  # Render and dump find the site file by name and say so.
  tv_run -- tmpl render autofs --hostname n1
  [ "$status" -eq 0 ]
  [ "$(tv_console "${lines[0]}")" = "[i] ✅ 站点模板 'autofs' 已加载: /etc/talvex/templates/autofs.yaml" ]
  [[ "$output" == *"site n1"* ]]
  tv_run -- tmpl dump autofs -o mine.yaml
  [ "$status" -eq 0 ]
  cmp "$TV_CASE/work/mine.yaml" "$TV_CASE/etc/talvex/templates/autofs.yaml"

  tv_run -- tmpl list -o yaml
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 不支持的输出格式: yaml (可选: table, json)" ]
}

@test "hosts: a managed block in /etc/hosts, the local lines kept, answered by getent" {
  printf '127.0.0.1\tlocalhost\n192.168.5.5 printer' >"$TV_CASE/etc/hosts"
  tv_run --post "unshare --net sh -c 'for q in login node01-ib0 node04-eth1.cluster.example 10.2.1.13 printer; do getent hosts \$q; done; getent hosts node05; echo \$?'" \
    -- tmpl render hosts --hostname head --cluster hpc
  [ "$status" -eq 0 ]
  tv_assert_eq "$(cat "$TV_CASE/post.out")" "10.1.0.11       node01.cluster.example node01 n01 login
10.2.0.11       node01.ib.cluster.example node01-ib0
10.1.0.114      node04-eth1.cluster.example node04-eth1
10.2.1.13       node03.ib.cluster.example node03-ib0
192.168.5.5     printer
2"
  [ "$(head -n2 "$TV_CASE/etc/hosts")" = "$(printf '127.0.0.1\tlocalhost\n192.168.5.5 printer')" ]
  [ "$(grep -c '^# BEGIN talvex hosts/post/1$' "$TV_CASE/etc/hosts")" -eq 1 ]
  [ "$(tail -n1 "$TV_CASE/etc/hosts")" = '# END talvex hosts/post/1' ]

  # Rendered again, nothing changes: the same file, untouched.
  local before
  before=$(stat -c '%i %Y %a' "$TV_CASE/etc/hosts")
  sleep 1
  tv_run -- tmpl render hosts --hostname head --cluster hpc --dry-run
  [ "$status" -eq 0 ]
  [[ "$output" == *$'\n无变化 /etc/hosts\n'* ]]
  tv_run -- tmpl render hosts --hostname head --cluster hpc
  [ "$status" -eq 0 ]
  [ "$(stat -c '%i %Y %a' "$TV_CASE/etc/hosts")" = "$before" ]

  # A marker twice: refused, naming the step, the file and the line.
  printf '# BEGIN talvex hosts/post/1\n# END talvex hosts/post/1\n' >>"$TV_CASE/etc/hosts"
  cp "$TV_CASE/etc/hosts" "$TV_CASE/hosts.before"
  tv_run -- tmpl render hosts --hostname head
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == "Error: 阶段 post 第 1 步: "*"/etc/hosts"*"第 "*" 行"* ]]
  cmp "$TV_CASE/etc/hosts" "$TV_CASE/hosts.before"
}

@test "--dry-run and --diff show what a render would change; --backup keeps the old file" {
  mkdir -p "$TV_CASE/etc/slurm"
  printf 'NodeName=old\n' >"$TV_CASE/etc/slurm/nodes.conf"
  tv_run -- tmpl render slurm-nodes --hostname head --dry-run --diff
  [ "$status" -eq 0 ]
  [[ "$output" == *$'>>> 执行 post 阶段\n将修改 /etc/slurm/nodes.conf\n--- /etc/slurm/nodes.conf\t'* ]]
  [[ "$output" == *$'+++ /etc/slurm/nodes.conf\t(rendered)\n@@ -1 +1,4 @@\n-NodeName=old\n+# Cluster default'* ]]
  [ "$(cat "$TV_CASE/etc/slurm/nodes.conf")" = 'NodeName=old' ]

  chmod 0640 "$TV_CASE/etc/slurm/nodes.conf"
  tv_run -- tmpl render slurm-nodes --hostname head --diff --backup
  [ "$status" -eq 0 ]
  [[ "$output" == *$'-NodeName=old\n'* ]]
  grep -q '^PartitionName=compute ' "$TV_CASE/etc/slurm/nodes.conf"
  local kept
  kept=$(echo "$TV_CASE"/varlib/talvex/backups/*/etc/slurm/nodes.conf)
  [ "$(cat "$kept")" = 'NodeName=old' ]
  [ "$(stat -c %a "$kept")" = 640 ]
  [ "$(stat -c %a "$TV_CASE/etc/slurm/nodes.conf")" = 640 ]
}

@test "a validator that refuses the new content leaves the target as it was" {
  need_tools
  mkdir -p "$TV_CASE/etc/dhcp"
  printf 'good old config\n' >"$TV_CASE/etc/dhcp/dhcpd.conf"
  # A subnet whose network has host bits set: dhcpd refuses it.
  sqlite3 "$TV_CASE/varlib/talvex/talvex.db" "UPDATE subnets SET subnet = '10.1.0.5' WHERE name = 'mgmt'"
  tv_run --pre "$WITH_TOOLS" -- tmpl render dhcpd --hostname head
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == "Error: 阶段 post 第 1 步: 文件 /etc/dhcp/dhcpd.conf 未改动: 校验 /etc/dhcp/dhcpd.conf 失败"* ]]
  [[ "$stderr" == *"bad subnet number/mask combination"* ]]
  [ "$(cat "$TV_CASE/etc/dhcp/dhcpd.conf")" = 'good old config' ]
  [ -z "$(ls -A "$TV_CASE/etc/dhcp" | grep -v '^dhcpd.conf$')" ]

  tv_run -- tmpl render dhcpd --hostname head
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == *"校验程序未安装: dhcpd" ]]
}
