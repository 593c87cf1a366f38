/*
 * Creates the schema on a MariaDB server, and replaces an existing one by building new tables in a
 * staging database and swapping them in with a single RENAME TABLE. The progress of a replacement
 * can be read from the server itself, in two helper databases named after the main one plus a
 * suffix, so a later run can recognise and finish an interrupted one. Creating and recreating both
 * begin with that clean-up. Errors travel up as values, and ensureTrigger and useDatabase change
 * the connection's current database, on which the unqualified names in the scripts depend.
 */
#include "db/schema_mysql.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "db/mysql_sql.h"
#include "db/schema.h"
#include "db/statement.h"
#include "log/logger.h"
#include "util/format.h"

namespace talvex::db {

namespace {

// The leading ")" closes the column list: the one that seems to do so in each script is part of
// the raw string's own end mark. It is a macro because only literals can be joined by the
// compiler. The collation compares byte by byte and counts trailing blanks, much as SQLite does by
// default.
#define TALVEX_MYSQL_TABLE_ ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin"

// Text columns used in keys are VARCHAR(255), since an ordinary InnoDB index needs a bounded
// length; free text is LONGTEXT. The backquotes make rank a plain name even where RANK is a
// keyword.
constexpr std::string_view kNodes = R"(CREATE TABLE IF NOT EXISTS nodes (
    id            BIGINT       NOT NULL AUTO_INCREMENT PRIMARY KEY,
    name          VARCHAR(255) NOT NULL,
    cpus          BIGINT       NOT NULL,
    rack          BIGINT       NOT NULL,
    `rank`        BIGINT       NOT NULL,
    arch          LONGTEXT,
    os            LONGTEXT,
    runaction     LONGTEXT,
    installaction LONGTEXT,
    UNIQUE KEY idx_nodes_name (name)
)" TALVEX_MYSQL_TABLE_;

// With four bytes per utf8mb4 character the two key columns take up to 2 * 255 * 4 = 2040 bytes,
// within InnoDB's 3072 for a key in its default row format. A third column of this width would
// still fit, a fourth would not.
constexpr std::string_view kSubnets = R"(CREATE TABLE IF NOT EXISTS subnets (
    id       BIGINT       NOT NULL AUTO_INCREMENT PRIMARY KEY,
    name     VARCHAR(255) NOT NULL,
    dnszone  VARCHAR(255) NOT NULL,
    subnet   LONGTEXT     NOT NULL,
    netmask  LONGTEXT     NOT NULL,
    mtu      BIGINT       NOT NULL DEFAULT 1500,
    servedns BIGINT       NOT NULL DEFAULT 0 CHECK (servedns IN (0, 1)),
    UNIQUE KEY uq_subnets_name_dnszone (name, dnszone)
)" TALVEX_MYSQL_TABLE_;

// Needs nodes to exist already: InnoDB checks the referenced table when the foreign key is
// created, not when rows are written.
constexpr std::string_view kAliases = R"(CREATE TABLE IF NOT EXISTS aliases (
    id      BIGINT       NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id BIGINT       NOT NULL,
    alias   VARCHAR(255) NOT NULL,
    UNIQUE KEY uq_aliases_node_alias (node_id, alias),
    KEY idx_aliases_node (node_id),
    CONSTRAINT fk_aliases_node FOREIGN KEY (node_id) REFERENCES nodes (id)
)" TALVEX_MYSQL_TABLE_;

constexpr std::string_view kAttributes = R"(CREATE TABLE IF NOT EXISTS attributes (
    id      BIGINT   NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id BIGINT   NOT NULL,
    attr    LONGTEXT NOT NULL,
    value   LONGTEXT,
    shadow  LONGTEXT,
    KEY idx_attributes_node (node_id),
    CONSTRAINT fk_attributes_node FOREIGN KEY (node_id) REFERENCES nodes (id)
)" TALVEX_MYSQL_TABLE_;

// The unique key on node_id limits a node to one row.
constexpr std::string_view kBootactions = R"(CREATE TABLE IF NOT EXISTS bootactions (
    id      BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id BIGINT NOT NULL,
    action  LONGTEXT,
    kernel  LONGTEXT,
    initrd  LONGTEXT,
    cmdline LONGTEXT,
    UNIQUE KEY uq_bootactions_node (node_id),
    KEY idx_bootactions_node (node_id),
    CONSTRAINT fk_bootactions_node FOREIGN KEY (node_id) REFERENCES nodes (id)
)" TALVEX_MYSQL_TABLE_;

// A NULL node_id passes the foreign key and is not matched by the trigger, so rows without a node
// stay when nodes are deleted.
constexpr std::string_view kDistributions = R"(CREATE TABLE IF NOT EXISTS distributions (
    id         BIGINT   NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id    BIGINT,
    name       LONGTEXT NOT NULL,
    version    LONGTEXT,
    lang       LONGTEXT,
    os_release LONGTEXT,
    KEY idx_distributions_node (node_id),
    CONSTRAINT distributions_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
)" TALVEX_MYSQL_TABLE_;

// insubnet and outsubnet have no foreign key, so the swap and the deletion of subnets take no
// account of them.
constexpr std::string_view kFirewalls = R"(CREATE TABLE IF NOT EXISTS firewalls (
    id        BIGINT   NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id   BIGINT,
    rulename  LONGTEXT NOT NULL,
    rulesrc   LONGTEXT NOT NULL,
    insubnet  BIGINT,
    outsubnet BIGINT,
    service   LONGTEXT,
    protocol  LONGTEXT,
    action    LONGTEXT,
    chain     LONGTEXT,
    flags     LONGTEXT,
    comment   LONGTEXT,
    KEY idx_firewalls_node (node_id),
    CONSTRAINT firewalls_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
)" TALVEX_MYSQL_TABLE_;

// A unique key lets rows with a NULL in it repeat: (3, NULL) may occur many times in (subnet_id,
// ip), while two rows with the same subnet and the same ip are refused. The SQLite table has
// neither of these two keys. Both parents must have been created before this table.
constexpr std::string_view kNetworks = R"(CREATE TABLE IF NOT EXISTS networks (
    id          BIGINT       NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id     BIGINT,
    subnet_id   BIGINT,
    mac         VARCHAR(255),
    ip          VARCHAR(255),
    name        LONGTEXT,
    device      LONGTEXT,
    module      LONGTEXT,
    vlanid      BIGINT,
    options     LONGTEXT,
    channel     LONGTEXT,
    disable_kvm BIGINT       NOT NULL DEFAULT 0 CHECK (disable_kvm IN (0, 1)),
    UNIQUE KEY uq_networks_subnet_ip (subnet_id, ip),
    UNIQUE KEY uq_networks_subnet_mac (subnet_id, mac),
    KEY idx_networks_node (node_id),
    CONSTRAINT networks_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id),
    CONSTRAINT networks_subnets_fk FOREIGN KEY (subnet_id) REFERENCES subnets (id)
)" TALVEX_MYSQL_TABLE_;

constexpr std::string_view kPartitions = R"(CREATE TABLE IF NOT EXISTS partitions (
    id             BIGINT   NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id        BIGINT,
    device         LONGTEXT NOT NULL,
    formatflags    LONGTEXT NOT NULL,
    fstype         LONGTEXT NOT NULL,
    mountpoint     LONGTEXT NOT NULL,
    partitionflags LONGTEXT NOT NULL,
    partitionid    LONGTEXT NOT NULL,
    partitionsize  LONGTEXT NOT NULL,
    sectorstart    LONGTEXT NOT NULL,
    KEY idx_partitions_node (node_id),
    CONSTRAINT partitions_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
)" TALVEX_MYSQL_TABLE_;

constexpr std::string_view kPublickeys = R"(CREATE TABLE IF NOT EXISTS publickeys (
    id          BIGINT   NOT NULL AUTO_INCREMENT PRIMARY KEY,
    node_id     BIGINT,
    publickey   LONGTEXT NOT NULL,
    description LONGTEXT,
    KEY idx_publickeys_node (node_id),
    CONSTRAINT publickeys_nodes_fk FOREIGN KEY (node_id) REFERENCES nodes (id)
)" TALVEX_MYSQL_TABLE_;

// The "--" remarks are part of the text sent to the server and end at the line breaks of the raw
// string. Joining the lines would turn the rest of the statement into a comment.
constexpr std::string_view kSoftware = R"(CREATE TABLE IF NOT EXISTS software (
    id                   BIGINT       NOT NULL AUTO_INCREMENT PRIMARY KEY,
    name                 VARCHAR(255) NOT NULL,
    pathversion          LONGTEXT,
    fullversion          LONGTEXT,
    description          LONGTEXT,
    website              LONGTEXT,
    license              LONGTEXT,
    install_method       VARCHAR(255) NOT NULL CHECK (install_method IN ('source', 'binary', 'rpm', 'docker', 'apptainer', 'conda', 'mamba', 'spack', 'tarball', 'zipball', 'pip', 'npm', 'custom')),
    -- 源码编译相关参数
    source_url           LONGTEXT,             -- 源码下载地址
    source_checksum      LONGTEXT,             -- 源码校验和
    source_checksum_type VARCHAR(255) NOT NULL CHECK (source_checksum_type IN ('md5', 'sha1', 'sha256', 'sha512')),
    build_dependencies   LONGTEXT,             -- 编译依赖(JSON格式)
    configure_params     LONGTEXT,             -- 配置参数(JSON格式)
    make_params          LONGTEXT,             -- make参数(JSON格式)
    make_install_params  LONGTEXT,             -- make install参数(JSON格式)
    -- 安装路径参数
    install_path         LONGTEXT     NOT NULL, -- 安装路径
    env_vars             LONGTEXT,             -- 环境变量(JSON格式)
    -- 状态信息
    is_installed         BIGINT       NOT NULL DEFAULT 0 CHECK (is_installed IN (0, 1)), -- 是否安装
    install_date         LONGTEXT,             -- 安装日期
    updated_date         LONGTEXT,             -- 更新日期
    install_user         LONGTEXT,             -- 安装用户
    notes                LONGTEXT,             -- 安装备注
    -- 元数据
    created_at           DATETIME DEFAULT CURRENT_TIMESTAMP, -- 创建时间
    updated_at           DATETIME DEFAULT CURRENT_TIMESTAMP, -- 更新时间
    UNIQUE KEY uq_software_name (name),
    KEY idx_software_name (name),
    KEY idx_software_install_method (install_method),
    KEY idx_software_is_installed (is_installed)
)" TALVEX_MYSQL_TABLE_;

// One statement: the server reads the body's ";" as part of it.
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
END)";

#undef TALVEX_MYSQL_TABLE_

// Parents come first here, unlike in the SQLite list, because InnoDB wants the referenced table to
// exist. The trigger has to stay last, since kTableScripts counts the entries before it.
constexpr std::array<std::string_view, 12> kScripts = {
    kNodes,      kSubnets,   kAliases,    kAttributes, kBootactions, kDistributions,
    kFirewalls,  kNetworks,  kPartitions, kPublickeys, kSoftware,    kNodesTrigger,
};

// Staging runs the scripts 0 to 10 and leaves out the trigger, as a table with a trigger cannot be
// renamed into another database.
constexpr size_t kTableScripts = 11;
// Must be the name spelled out in kNodesTrigger; otherwise hasTrigger would miss the trigger and
// the drop before the swap would do nothing.
constexpr std::string_view kTrigger = DropTriggerStatements[0];

bool isSchemaTable(std::string_view table) {
  return std::find(DropTableOrder.begin(), DropTableOrder.end(), table) != DropTableOrder.end();
}

std::string q(std::string_view name) { return QuoteIdentifier(name); }

// The main database may exist already, so it is created with ifNotExists. The helper databases are
// created without it: they were removed at the start, and finding one again means that something
// else made it.
std::string createDatabase(const std::string& name, bool ifNotExists) {
  return fmt::format("CREATE DATABASE {}{} CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin",
                     ifNotExists ? "IF NOT EXISTS " : "", q(name));
}

// Rows of a query with text parameters, each row as its texts.
Result<std::vector<std::vector<std::string>>> rows(MySQLConnection& conn, std::string_view sql,
                                                   std::initializer_list<std::string_view> params) {
  DBResult<std::unique_ptr<Statement>> stmt = conn.Prepare(sql);
  if (!stmt) return Error(stmt.error());
  int i = 0;
  for (std::string_view p : params) {
    // Bind positions start at 1, hence the increment before use.
    if (DBError e = (*stmt)->BindText(++i, p)) return Error(e);
  }
  std::vector<std::vector<std::string>> out;
  for (;;) {
    DBResult<bool> row = (*stmt)->Step();
    if (!row) return Error(row.error());
    if (!*row) break;
    // A query without rows leaves the outer vector empty, which the existence checks below read as
    // "not there".
    std::vector<std::string>& r = out.emplace_back();
    for (int c = 0; c < (*stmt)->ColumnCount(); ++c) r.push_back((*stmt)->ColumnText(c));
  }
  return out;
}

Result<bool> databaseExists(MySQLConnection& conn, const std::string& name) {
  auto found = rows(conn, "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
  if (!found) return found.error();
  return !found->empty();
}

// The tables of the eleven that `db` holds, in DropTableOrder.
Result<std::vector<std::string>> schemaTables(MySQLConnection& conn, const std::string& db) {
  auto found = rows(conn, "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?", {db});
  if (!found) return found.error();
  std::vector<std::string> out;
  // Walking DropTableOrder on the outside gives that order whatever order the server answers in. A
  // database that does not exist has no rows in information_schema, so the result is an empty list
  // and not an error.
  for (std::string_view table : DropTableOrder) {
    for (const auto& r : *found) {
      if (r[0] == table) out.emplace_back(table);
    }
  }
  return out;
}

Result<bool> hasTrigger(MySQLConnection& conn, const std::string& db) {
  auto found = rows(conn,
                    "SELECT 1 FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ? AND TRIGGER_NAME = ?",
                    {db, kTrigger});
  if (!found) return found.error();
  return !found->empty();
}

Error exec(MySQLConnection& conn, const std::string& sql) { return Error(conn.ExecScript(sql)); }

Error useDatabase(MySQLConnection& conn, const std::string& db) { return Error(conn.UseDatabase(db)); }

// Gives `db` the trigger when it holds `nodes` without one.
Error ensureTrigger(MySQLConnection& conn, const std::string& db) {
  Result<std::vector<std::string>> tables = schemaTables(conn, db);
  if (!tables) return tables.error();
  // Without nodes there is nothing to attach the trigger to, which also covers a database that
  // does not exist.
  if (std::find(tables->begin(), tables->end(), "nodes") == tables->end()) return {};
  Result<bool> present = hasTrigger(conn, db);
  if (!present) return present.error();
  if (*present) return {};
  // The trigger text names its tables without a database, so `db` must be the current one. It
  // stays current after the call.
  if (Error e = useDatabase(conn, db)) return e;
  return exec(conn, std::string(kNodesTrigger));
}

Error dropDatabase(MySQLConnection& conn, const std::string& db) {
  return exec(conn, "DROP DATABASE IF EXISTS " + q(db));
}

// One RENAME TABLE: `from` -> `aside` for each table of `moving`, then every
// table of the schema `staged` -> `from`.
std::string swapStatement(const std::string& from, const std::string& aside, const std::string& staged,
                          const std::vector<std::string>& moving) {
  // The pairs are carried out from left to right, so the old tables must leave their names before
  // the staged ones take them. With only nodes in `moving` there are twelve pairs: nodes goes
  // aside, then the eleven new tables come in. With `moving` empty there are just the eleven.
  std::vector<std::string> pairs;
  for (const std::string& t : moving) pairs.push_back(fmt::format("{}.{} TO {}.{}", q(from), q(t), q(aside), q(t)));
  for (std::string_view t : DropTableOrder) {
    pairs.push_back(fmt::format("{}.{} TO {}.{}", q(staged), q(t), q(from), q(t)));
  }
  std::string sql = "RENAME TABLE ";
  for (size_t i = 0; i < pairs.size(); ++i) sql += (i ? ", " : "") + pairs[i];
  return sql;
}

Error checkName(const std::string& name) {
  // Database names are at most 64 characters, the helpers' included.
  if (name.empty() || name.size() + kMySQLStageSuffix.size() > 64) {
    // size() counts bytes, so a name with multi-byte characters reaches this limit before 64
    // characters.
    return Errorf("数据库名称长度应在 1 到 {} 个字符之间: {}", 64 - kMySQLStageSuffix.size(), name);
  }
  return {};
}

// An error from the hook replaces the statement that would follow and takes the same path as its
// failure. An empty hook counts as success.
Error hookAt(const MySQLRecreateHook& hook, MySQLRecreateStep step, int index = 0) {
  return hook ? hook(step, index) : Error();
}

// Foreign keys follow a table when it is renamed, so a constraint from outside the schema would
// end up pointing at the old tables in the helper database that is dropped at the end. Such a
// constraint is therefore looked for before anything is changed.
Error refuseForeignReferences(MySQLConnection& conn, const std::string& name) {
  auto found = rows(conn,
                    "SELECT CONSTRAINT_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, REFERENCED_TABLE_NAME "
                    "FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE UNIQUE_CONSTRAINT_SCHEMA = ? "
                    "ORDER BY CONSTRAINT_SCHEMA, TABLE_NAME, CONSTRAINT_NAME",
                    {name});
  if (!found) return found.error();
  for (const auto& r : *found) {
    if (!isSchemaTable(r[3])) continue;
    // Both parts are needed. networks referring to nodes within `name` passes, since the two move
    // together; an unrelated table in `name`, or a table called networks in another database, is
    // refused.
    if (r[0] == name && isSchemaTable(r[1])) continue;
    return Errorf("无法重新初始化: 表 {}.{} 的外键 {} 引用了表 {}", r[0], r[1], r[2], r[3]);
  }
  return {};
}

}  // namespace

const std::array<std::string_view, 12>& MySQLSchemaScripts() { return kScripts; }

// One of the eleven tables is enough, so a partly created schema counts as existing. The trigger
// is not looked at.
Result<bool> MySQLSchemaExists(MySQLConnection& conn, const std::string& name) {
  Result<std::vector<std::string>> tables = schemaTables(conn, name);
  if (!tables) return tables.error();
  return !tables->empty();
}

Result<std::vector<std::string>> ListMySQLTables(MySQLConnection& conn, const std::string& name) {
  auto found = rows(conn,
                    "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
                    "ORDER BY TABLE_NAME",
                    {name});
  if (!found) return found.error();
  std::vector<std::string> out;
  for (const auto& r : *found) {
    // Tables outside the schema come first, by name, and the schema's own follow in drop order: a
    // database with zeta, nodes and aliases gives zeta, aliases, nodes.
    if (!isSchemaTable(r[0])) out.push_back(r[0]);
  }
  Result<std::vector<std::string>> ours = schemaTables(conn, name);
  if (!ours) return ours.error();
  out.insert(out.end(), ours->begin(), ours->end());
  return out;
}

Error LogMySQLTables(MySQLConnection& conn, const std::string& name) {
  log::Info("开始测试数据库是否存在");
  Result<std::vector<std::string>> names = ListMySQLTables(conn, name);
  if (!names) return Wrapf(names.error(), "查询数据库表失败: {}");
  log::Infof("数据库表: {}", util::FormatList(*names));
  return {};
}

// Without helper databases there is nothing to do. If the old one holds tables, the swap took
// place and the new tables are already under `name`; if not, the original tables never moved.
// Either way the tables in place are the ones to keep, and what remains is to give them their
// trigger and drop both helpers. The function can be repeated after a failure at any step.
Error FinishInterruptedMySQLRecreate(MySQLConnection& conn, const std::string& name) {
  if (Error e = checkName(name)) return e;
  const std::string stage = name + std::string(kMySQLStageSuffix);
  const std::string old = name + std::string(kMySQLOldSuffix);
  Result<bool> stageThere = databaseExists(conn, stage);
  if (!stageThere) return stageThere.error();
  Result<bool> oldThere = databaseExists(conn, old);
  if (!oldThere) return oldThere.error();
  if (!*stageThere && !*oldThere) return {};

  Result<std::vector<std::string>> aside = schemaTables(conn, old);
  if (!aside) return aside.error();
  // The swap is one statement: the old tables are either all aside or all
  // still in place.
  const bool swapped = !aside->empty();
  // The trigger comes before the drops: if creating it fails, the helper databases are still there
  // and the next run tries again. An interruption between dropping the trigger and the swap also
  // leaves the original tables without it.
  if (Error e = ensureTrigger(conn, name)) return Wrapf(e, "完成上次未完成的数据库重新初始化失败: {}");
  if (Error e = dropDatabase(conn, old)) return Wrapf(e, "完成上次未完成的数据库重新初始化失败: {}");
  if (Error e = dropDatabase(conn, stage)) return Wrapf(e, "完成上次未完成的数据库重新初始化失败: {}");
  if (swapped) {
    log::Warn("上次数据库重新初始化未完成, 已将其完成");
  } else {
    log::Warn("上次数据库重新初始化未完成, 原有数据表保持不变");
  }
  return {};
}

// Adds what is missing and leaves the rest: with IF NOT EXISTS an existing table keeps its rows
// and also its definition, even where that differs from the script.
Error CreateMySQLSchema(MySQLConnection& conn, const std::string& name) {
  if (Error e = FinishInterruptedMySQLRecreate(conn, name)) return e;
  if (Error e = exec(conn, createDatabase(name, true))) return Wrapf(e, "数据表创建失败: {}");
  // The scripts name their tables without a database, so they create them in the current one.
  if (Error e = useDatabase(conn, name)) return Wrapf(e, "数据表创建失败: {}");
  for (std::string_view script : kScripts) {
    log::Debugf("执行: {}", script);
    if (Error e = exec(conn, std::string(script))) return Wrapf(e, "数据表创建失败: {}");
  }
  log::Info("数据库表创建成功");
  return LogMySQLTables(conn, name);
}

// Replaces all the schema's tables with empty ones, or leaves the previous ones in place on
// failure. The new tables are built in the staging database, the old trigger is dropped, one
// statement moves the old tables aside and the new ones in, and the trigger is created last. A
// failure up to the swap drops the helpers; a failure of the new trigger first swaps the tables
// back. Other tables in `name` are not moved.
Error RecreateMySQLSchema(MySQLConnection& conn, const std::string& name, const MySQLRecreateHook& hook) {
  if (Error e = FinishInterruptedMySQLRecreate(conn, name)) return e;
  if (Error e = refuseForeignReferences(conn, name)) return e;
  const std::string stage = name + std::string(kMySQLStageSuffix);
  const std::string old = name + std::string(kMySQLOldSuffix);

  // Whatever fails before the swap leaves only the staging database to go.
  auto dropHelpers = [&] {
    (void)dropDatabase(conn, stage);
    (void)dropDatabase(conn, old);
    (void)conn.ExecScript("SET SESSION lock_wait_timeout = DEFAULT");
    (void)useDatabase(conn, name);
  };

  // The swap needs `name` as its target, so it is created when this is the first run.
  if (Error e = exec(conn, createDatabase(name, true))) return Wrapf(e, "数据表创建失败: {}");
  if (Error e = exec(conn, createDatabase(stage, false))) return Wrapf(e, "数据表创建失败: {}");
  if (Error e = useDatabase(conn, stage)) {
    // The results inside dropHelpers are discarded, so the caller gets the error that stopped the
    // work and not one from the clean-up. It also makes `name` the current database again.
    dropHelpers();
    return Wrapf(e, "数据表创建失败: {}");
  }
  // The tables in use are not touched during this loop, so an error in any script costs nothing
  // but the staging database.
  for (size_t i = 0; i < kTableScripts; ++i) {
    log::Debugf("执行: {}", kScripts[i]);
    Error e = hookAt(hook, MySQLRecreateStep::kStageScript, static_cast<int>(i));
    if (!e) e = exec(conn, std::string(kScripts[i]));
    if (e) {
      dropHelpers();
      return Wrapf(e, "数据表创建失败: {}");
    }
  }

  // Only tables that exist may be named in the RENAME, as one missing table makes the whole
  // statement fail. A schema with some of its tables gone can thus still be replaced.
  Result<std::vector<std::string>> moving = schemaTables(conn, name);
  if (!moving) {
    dropHelpers();
    return moving.error();
  }
  // Another head node in the middle of a statement holds the tables; waiting
  // long for it would hold up everyone queued behind this DDL.
  Error err = exec(conn, "SET SESSION lock_wait_timeout = 3");
  if (!err) err = hookAt(hook, MySQLRecreateStep::kDropTrigger);
  // The server refuses to move a table with a trigger into another database, so the trigger has to
  // go before the swap. Until a new one exists, the foreign keys refuse the deletion of a node
  // that has child rows.
  if (!err) err = exec(conn, fmt::format("DROP TRIGGER IF EXISTS {}.{}", q(name), q(kTrigger)));
  if (err) {
    dropHelpers();
    return err;
  }
  log::Info("已清空现有--数据库触发器");

  // Created only now, just ahead of the swap. A failure here already needs the trigger restored,
  // and so shares the error path below with the swap itself.
  err = exec(conn, createDatabase(old, false));
  if (!err) err = hookAt(hook, MySQLRecreateStep::kSwap);
  if (!err) err = exec(conn, swapStatement(name, old, stage, *moving));
  if (err) {
    // The old tables are still in place, without their trigger.
    (void)ensureTrigger(conn, name);
    dropHelpers();
    return err;
  }

  log::Debugf("执行: {}", kNodesTrigger);
  // The staging database is still the current one, where nodes no longer exists after the swap.
  err = useDatabase(conn, name);
  if (!err) err = hookAt(hook, MySQLRecreateStep::kCreateTrigger);
  if (!err) err = exec(conn, std::string(kNodesTrigger));
  if (err) {
    // Back as they were: the new tables to the staging database, the old
    // ones home, and their trigger again.
    std::string back = "RENAME TABLE ";
    bool first = true;
    // The new tables leave first to free the names for the old ones, and all eleven are listed
    // because the swap brought in all eleven. That is also why the pairs added afterwards can
    // begin with a comma without a test.
    for (std::string_view t : DropTableOrder) {
      back += fmt::format("{}{}.{} TO {}.{}", first ? "" : ", ", q(name), q(t), q(stage), q(t));
      first = false;
    }
    for (const std::string& t : *moving) back += fmt::format(", {}.{} TO {}.{}", q(old), q(t), q(name), q(t));
    // The message names both failures, and the one that led to the attempt to go back is kept as
    // the cause.
    if (Error e = exec(conn, back)) {
      // The helper databases stay, so that the next run can tell what
      // happened and finish the re-creation.
      return Error(fmt::format("数据表创建失败, 且无法恢复原有数据表 ({}): {}", e.message(), err.message()),
                   std::make_shared<const Error>(err));
    }
    (void)ensureTrigger(conn, name);
    // By now the old tables are back under `name`, so the two helpers hold nothing but the new,
    // empty tables.
    dropHelpers();
    return Wrapf(err, "数据表创建失败: {}");
  }

  // The new schema is complete at this point, so errors from here to the warning are logged and
  // not returned. The first one skips the remaining drops, and the clean-up at the start of the
  // next run removes what is left.
  err = hookAt(hook, MySQLRecreateStep::kDropHelpers);
  if (!err) err = dropDatabase(conn, old);
  if (!err) err = dropDatabase(conn, stage);
  if (err) log::Warnf("辅助数据库删除失败 (下次运行时将再次删除): {}", err.message());
  (void)conn.ExecScript("SET SESSION lock_wait_timeout = DEFAULT");
  log::Info("数据库表创建成功");
  // A failed listing is returned as an error although the new tables are in place.
  return LogMySQLTables(conn, name);
}

}  // namespace talvex::db
