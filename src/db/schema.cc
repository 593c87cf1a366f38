/*
 * Holds the SQLite form of the schema as script texts, which SchemaScripts hands out as one fixed
 * array. The foreign keys carry no ON DELETE action, so with enforcement on a parent row cannot go
 * while child rows point to it; for nodes the trigger clears the children. A table that refers to
 * nodes therefore needs a DELETE in the trigger, a place in the array and one in DropTableOrder.
 * The MariaDB scripts repeat these tables in their own dialect and have to be changed alongside.
 */
#include "db/schema.h"

namespace talvex::db {

namespace {

// The pair is unique, not the alias: one alias may belong to two nodes, but a node cannot hold it
// twice.
constexpr std::string_view kAliases = R"(CREATE TABLE IF NOT EXISTS aliases (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id INTEGER NOT NULL,
    alias   TEXT    NOT NULL,
    UNIQUE (node_id, alias),
    CONSTRAINT fk_aliases_node FOREIGN KEY (node_id) REFERENCES nodes (id)
);
create index if not exists idx_aliases_node on aliases (node_id);)";

// Nothing is unique besides id, so the database accepts two rows with the same attr for one node.
// A writer that wants one value per attr has to see to it itself.
constexpr std::string_view kAttributes = R"(CREATE TABLE IF NOT EXISTS attributes (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id INTEGER NOT NULL,
    attr    TEXT    NOT NULL,
    value   TEXT,
    shadow  TEXT,
    CONSTRAINT fk_attributes_node FOREIGN KEY (node_id) REFERENCES nodes (id)
);
create index if not exists idx_attributes_node on attributes (node_id);)";

// UNIQUE (node_id) allows one row per node, so a second insert for the same node fails and a
// change has to be an update or a replacement.
constexpr std::string_view kBootactions = R"(CREATE TABLE IF NOT EXISTS bootactions (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id INTEGER NOT NULL,
    action  TEXT,
    kernel  TEXT,
    initrd  TEXT,
    cmdline TEXT,
    UNIQUE (node_id),
    CONSTRAINT fk_bootactions_node FOREIGN KEY (node_id) REFERENCES nodes (id)
);
create index if not exists idx_bootactions_node on bootactions (node_id);)";

// node_id may be NULL here, unlike in aliases, attributes and bootactions. A foreign key does not
// check NULL, and the trigger's "node_id = OLD.id" never matches it, so such a row outlives the
// deletion of any node.
constexpr std::string_view kDistributions = R"(CREATE TABLE IF NOT EXISTS distributions (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id    INTEGER,
    name       TEXT NOT NULL,
    version    TEXT,
    lang       TEXT,
    os_release TEXT,
    CONSTRAINT distributions_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
);
create index if not exists idx_distributions_node on distributions (node_id);)";

// insubnet and outsubnet are plain integers without a foreign key, so the database neither checks
// them nor keeps a subnet from being deleted because of them.
constexpr std::string_view kFirewalls = R"(CREATE TABLE IF NOT EXISTS firewalls (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id   INTEGER,
    rulename  TEXT NOT NULL,
    rulesrc   TEXT NOT NULL,
    insubnet  INTEGER,
    outsubnet INTEGER,
    service   TEXT,
    protocol  TEXT,
    action    TEXT,
    chain     TEXT,
    flags     TEXT,
    comment   TEXT,
    CONSTRAINT firewalls_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
);
create index if not exists idx_firewalls_node on firewalls (node_id);)";

// The one table with two parents. Its reference to subnets is why networks must be dropped before
// subnets, and no trigger clears it: with foreign keys enforced, a subnet still used by a row here
// cannot be deleted.
constexpr std::string_view kNetworks = R"(CREATE TABLE IF NOT EXISTS networks (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id     INTEGER,
    subnet_id   INTEGER,
    mac         TEXT,
    ip          TEXT,
    name        TEXT,
    device      TEXT,
    module      TEXT,
    vlanid      INTEGER,
    options     TEXT,
    channel     TEXT,
    disable_kvm INTEGER NOT NULL DEFAULT 0 CHECK (disable_kvm IN (0, 1)),
    CONSTRAINT networks_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id),
    CONSTRAINT networks_subnets_fk FOREIGN KEY (subnet_id) REFERENCES subnets (id)
);
create index if not exists idx_networks_node on networks (node_id);)";

// The sizes and the start sector are TEXT, so comparing or sorting them in SQL goes by characters:
// "100" comes before "20".
constexpr std::string_view kPartitions = R"(CREATE TABLE IF NOT EXISTS partitions (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id        INTEGER,
    device         TEXT NOT NULL,
    formatflags    TEXT NOT NULL,
    fstype         TEXT NOT NULL,
    mountpoint     TEXT NOT NULL,
    partitionflags TEXT NOT NULL,
    partitionid    TEXT NOT NULL,
    partitionsize  TEXT NOT NULL,
    sectorstart    TEXT NOT NULL,
    CONSTRAINT partitions_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
);
create index if not exists idx_partitions_node on partitions (node_id);)";

// A node may have several keys, and a NULL node_id belongs to no node.
constexpr std::string_view kPublickeys = R"(CREATE TABLE IF NOT EXISTS publickeys (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id     INTEGER,
    publickey   TEXT NOT NULL,
    description TEXT,
    CONSTRAINT publickeys_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
);
create index if not exists idx_publickeys_node on publickeys (node_id);)";

// Refers to no other table, so its place among the scripts is free. The checksum type is required
// even for an install method that compiles nothing, and must be one of the four listed. The two
// timestamp defaults apply on insert; an UPDATE leaves updated_at alone unless it sets the column.
constexpr std::string_view kSoftware = R"(CREATE TABLE IF NOT EXISTS software (
    id                   INTEGER PRIMARY KEY AUTOINCREMENT,
    name                 TEXT NOT NULL UNIQUE,
    pathversion          TEXT,
    fullversion          TEXT,
    description          TEXT,
    website              TEXT,
    license              TEXT,
    install_method       TEXT NOT NULL CHECK (install_method IN ('source', 'binary', 'rpm', 'docker', 'apptainer', 'conda', 'mamba', 'spack', 'tarball', 'zipball', 'pip', 'npm', 'custom')),
    -- 源码编译相关参数
    source_url           TEXT,                 -- 源码下载地址
    source_checksum      TEXT,                 -- 源码校验和
    source_checksum_type TEXT NOT NULL CHECK (source_checksum_type IN ('md5', 'sha1', 'sha256', 'sha512')),
    build_dependencies   TEXT,                 -- 编译依赖(JSON格式)
    configure_params     TEXT,                 -- 配置参数(JSON格式)
    make_params          TEXT,                 -- make参数(JSON格式)
    make_install_params  TEXT,                 -- make install参数(JSON格式)
    -- 安装路径参数
    install_path         TEXT NOT NULL,        -- 安装路径
    env_vars             TEXT,                 -- 环境变量(JSON格式)
    -- 状态信息
    is_installed         INTEGER NOT NULL DEFAULT 0 CHECK (is_installed IN (0, 1)), -- 是否安装
    install_date         TEXT,                 -- 安装日期
    updated_date         TEXT,                 -- 更新日期
    install_user         TEXT,                 -- 安装用户
    notes                TEXT,                 -- 安装备注
    -- 元数据
    created_at           DATETIME DEFAULT CURRENT_TIMESTAMP, -- 创建时间
    updated_at           DATETIME DEFAULT CURRENT_TIMESTAMP  -- 更新时间
);
create index if not exists idx_software_name on software (name);
create index if not exists idx_software_install_method on software (install_method);
create index if not exists idx_software_is_installed on software (is_installed);)";

// The index on name is not unique, so SQLite accepts two nodes of the same name; the MariaDB table
// refuses the second.
constexpr std::string_view kNodes = R"(CREATE TABLE IF NOT EXISTS nodes (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    name          TEXT    NOT NULL,
    cpus          INTEGER NOT NULL,
    rack          INTEGER NOT NULL,
    rank          INTEGER NOT NULL,
    arch          TEXT,
    os            TEXT,
    runaction     TEXT,
    installaction TEXT
);
create index if not exists idx_nodes_name on nodes (name);)";

// A name may recur in another dnszone, but not within the same one.
constexpr std::string_view kSubnets = R"(CREATE TABLE IF NOT EXISTS subnets (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    name     TEXT    NOT NULL,
    dnszone  TEXT    NOT NULL,
    subnet   TEXT    NOT NULL,
    netmask  TEXT    NOT NULL,
    mtu      INTEGER NOT NULL DEFAULT 1500,
    servedns INTEGER NOT NULL DEFAULT 0 CHECK (servedns IN (0, 1)),
    UNIQUE (name, dnszone)
);)";

// Runs before the row goes, so that no child still points to the node when the foreign keys are
// checked. The semicolons inside BEGIN and END belong to this one statement, and splitting the
// text at each ";" would break it.
constexpr std::string_view kNodesTrigger = R"(CREATE TRIGGER IF NOT EXISTS trg_nodes_before_delete
BEFORE DELETE ON nodes
FOR EACH ROW
BEGIN
    -- 先删除子表的关联记录
    DELETE FROM aliases WHERE node_id = OLD.id;
    DELETE FROM attributes WHERE node_id = OLD.id;
    DELETE FROM bootactions WHERE node_id = OLD.id;
    DELETE FROM distributions WHERE node_id = OLD.id;
    DELETE FROM firewalls WHERE node_id = OLD.id;
    DELETE FROM networks WHERE node_id = OLD.id;
    DELETE FROM partitions WHERE node_id = OLD.id;
    DELETE FROM publickeys WHERE node_id = OLD.id;
END;)";

// The size is fixed by the type: leaving an entry out would still compile and give an empty script
// at the end.
constexpr std::array<std::string_view, 12> kScripts = {
    kAliases,   kAttributes, kBootactions, kDistributions, kFirewalls, kNetworks,
    kPartitions, kPublickeys, kSoftware,   kNodes,         kSubnets,   kNodesTrigger,
};

}  // namespace

// The reference is to a constant with static lifetime, so callers may keep it and the views in it.
const std::array<std::string_view, 12>& SchemaScripts() { return kScripts; }

}  // namespace talvex::db
