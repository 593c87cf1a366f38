/*
 * Pins down the SQLite schema by running its scripts on scratch databases and reading the result
 * back. One test compares the catalogue with the table of expectations in kTables, down to
 * constraint names and the comments kept in the stored SQL. Another tries statements on freshly
 * seeded databases and checks which ones the constraints and the trigger let through. The last
 * drops everything in the published order. They all start with RunScripts, and the probe reports
 * an error as text, so an empty string means success.
 */
#include "db/schema.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/database.h"
#include "testing/scratch_dir.h"

namespace talvex::db {
namespace {

using test::ScratchDir;
using test::SQLiteProbe;

// Runs the scripts in their given order and stops at the first that fails, returning its message;
// an empty result means that all of them ran.
std::string RunScripts(SQLiteProbe& c) {
  for (std::string_view s : SchemaScripts()) {
    std::string err = c.Exec(std::string(s));
    if (!err.empty()) return err;
  }
  return "";
}

// Columns after `id`, written "name TYPE" with "!" for NOT NULL and
// "=value" for a default.
struct TableSpec {
  // Used both to find the table in the catalogue and as its entry in the expected creation order.
  std::string name;
  // Split at commas by ExpectedColumns, so neither a type nor a default may contain one. The
  // leading `id` is left out because the tables share it.
  std::string columns;
  // Listed in name order, as the query sorts them. Origin c is an index made by CREATE INDEX, u
  // one that SQLite made for a UNIQUE constraint.
  std::vector<std::string> indexes;  // name|unique|origin|columns
  // Sorted by constraint name, because the test sorts what it finds before comparing.
  std::vector<std::string> fks;      // constraint|from|table|to
};

// The tables stand in creation order, which the test compares with the catalogue's. A change to a
// column, index or foreign key in the scripts needs the same change here.
const std::vector<TableSpec> kTables = {
    {"aliases", "node_id INTEGER!, alias TEXT!",
     {"idx_aliases_node|0|c|node_id", "sqlite_autoindex_aliases_1|1|u|node_id,alias"},
     {"fk_aliases_node|node_id|nodes|id"}},
    {"attributes", "node_id INTEGER!, attr TEXT!, value TEXT, shadow TEXT",
     {"idx_attributes_node|0|c|node_id"},
     {"fk_attributes_node|node_id|nodes|id"}},
    {"bootactions", "node_id INTEGER!, action TEXT, kernel TEXT, initrd TEXT, cmdline TEXT",
     {"idx_bootactions_node|0|c|node_id", "sqlite_autoindex_bootactions_1|1|u|node_id"},
     {"fk_bootactions_node|node_id|nodes|id"}},
    {"distributions", "node_id INTEGER, name TEXT!, version TEXT, lang TEXT, os_release TEXT",
     {"idx_distributions_node|0|c|node_id"},
     {"distributions_nodes_fk|node_id|nodes|id"}},
    {"firewalls",
     "node_id INTEGER, rulename TEXT!, rulesrc TEXT!, insubnet INTEGER, outsubnet INTEGER, "
     "service TEXT, protocol TEXT, action TEXT, chain TEXT, flags TEXT, comment TEXT",
     {"idx_firewalls_node|0|c|node_id"},
     {"firewalls_nodes_fk|node_id|nodes|id"}},
    {"networks",
     "node_id INTEGER, subnet_id INTEGER, mac TEXT, ip TEXT, name TEXT, device TEXT, module TEXT, "
     "vlanid INTEGER, options TEXT, channel TEXT, disable_kvm INTEGER!=0",
     {"idx_networks_node|0|c|node_id"},
     {"networks_nodes_fk|node_id|nodes|id", "networks_subnets_fk|subnet_id|subnets|id"}},
    {"partitions",
     "node_id INTEGER, device TEXT!, formatflags TEXT!, fstype TEXT!, mountpoint TEXT!, "
     "partitionflags TEXT!, partitionid TEXT!, partitionsize TEXT!, sectorstart TEXT!",
     {"idx_partitions_node|0|c|node_id"},
     {"partitions_nodes_fk|node_id|nodes|id"}},
    {"publickeys", "node_id INTEGER, publickey TEXT!, description TEXT",
     {"idx_publickeys_node|0|c|node_id"},
     {"publickeys_nodes_fk|node_id|nodes|id"}},
    {"software",
     "name TEXT!, pathversion TEXT, fullversion TEXT, description TEXT, website TEXT, license TEXT, "
     "install_method TEXT!, source_url TEXT, source_checksum TEXT, source_checksum_type TEXT!, "
     "build_dependencies TEXT, configure_params TEXT, make_params TEXT, make_install_params TEXT, "
     "install_path TEXT!, env_vars TEXT, is_installed INTEGER!=0, install_date TEXT, "
     "updated_date TEXT, install_user TEXT, notes TEXT, created_at DATETIME=CURRENT_TIMESTAMP, "
     "updated_at DATETIME=CURRENT_TIMESTAMP",
     {"idx_software_install_method|0|c|install_method", "idx_software_is_installed|0|c|is_installed",
      "idx_software_name|0|c|name", "sqlite_autoindex_software_1|1|u|name"},
     {}},
    {"nodes",
     "name TEXT!, cpus INTEGER!, rack INTEGER!, rank INTEGER!, arch TEXT, os TEXT, runaction TEXT, "
     "installaction TEXT",
     {"idx_nodes_name|0|c|name"},
     {}},
    {"subnets",
     "name TEXT!, dnszone TEXT!, subnet TEXT!, netmask TEXT!, mtu INTEGER!=1500, servedns INTEGER!=0",
     {"sqlite_autoindex_subnets_1|1|u|name,dnszone"},
     {}},
};

// The rows of pragma table_info (name|type|notnull|default|pk) for a column list.
std::vector<std::string> ExpectedColumns(const std::string& columns) {
  // SQLite reports an INTEGER PRIMARY KEY with notnull 0 unless NOT NULL is written out, hence the
  // 0 before the NULL default and the key flag 1.
  std::vector<std::string> rows = {"id|INTEGER|0|NULL|1"};
  std::stringstream in(columns);
  std::string item;
  while (std::getline(in, item, ',')) {
    while (!item.empty() && item[0] == ' ') item.erase(0, 1);
    std::string name = item.substr(0, item.find(' '));
    std::string rest = item.substr(item.find(' ') + 1);
    std::string def = "NULL";
    // The default is cut off first, so that "!" becomes the last character of what is left. "mtu
    // INTEGER!=1500" gives the default 1500, then "INTEGER!", and ends as "mtu|INTEGER|1|1500|0".
    if (auto eq = rest.find('='); eq != std::string::npos) {
      def = rest.substr(eq + 1);
      rest.resize(eq);
    }
    const bool notnull = !rest.empty() && rest.back() == '!';
    if (notnull) rest.pop_back();
    // The closing 0 says that the column is not part of the primary key; only `id` is.
    rows.push_back(name + "|" + rest + "|" + (notnull ? "1" : "0") + "|" + def + "|0");
  }
  return rows;
}

TEST(SchemaTest, ScriptsTwiceGiveExactlyTheSchema) {
  // Declared before the probe, so it is destroyed after it and the directory object outlives the
  // open database.
  ScratchDir dir;
  SQLiteProbe c(dir.path() + "/s.db");
  ASSERT_EQ(RunScripts(c), "");
  ASSERT_EQ(RunScripts(c), "") << "the scripts must be re-runnable";

  // Creation order of the tables, as the listing shows it.
  std::vector<std::string> want_tables;
  for (const auto& t : kTables) want_tables.push_back(t.name);
  // SQLite makes sqlite_sequence by itself along with the first AUTOINCREMENT table, which puts it
  // right after aliases, in second place.
  want_tables.insert(want_tables.begin() + 1, "sqlite_sequence");
  EXPECT_EQ(c.Rows("select name from sqlite_master where type='table' order by rowid"), want_tables);

  size_t want_indexes = 0;
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    // "notnull" is quoted because it is an SQLite keyword; so are "unique", "from", "table" and
    // "to" in the queries below.
    EXPECT_EQ(c.Rows("select name, type, \"notnull\", dflt_value, pk from pragma_table_info('" +
                     t.name + "') order by cid"),
              ExpectedColumns(t.columns));
    // The inner select puts an index's columns in key order before they are joined, so the unique
    // key of aliases reads "node_id,alias".
    EXPECT_EQ(c.Rows("select il.name, il.\"unique\", il.origin, (select group_concat(name, ',') "
                     "from (select name from pragma_index_info(il.name) order by seqno)) "
                     "from pragma_index_list('" + t.name + "') il order by il.name"),
              t.indexes);
    want_indexes += t.indexes.size();

    std::vector<std::string> fks;
    // The stored CREATE statement, from which the constraint names are read below.
    const std::string sql = c.One("select sql from sqlite_master where name='" + t.name + "'");
    for (const auto& fk : c.Rows("select \"from\", \"table\", \"to\", on_update, on_delete "
                                 "from pragma_foreign_key_list('" + t.name + "') order by id")) {
      const std::string from = fk.substr(0, fk.find('|'));
      // pragma_foreign_key_list does not give constraint names; the
      // definition does.
      const std::string marker = "FOREIGN KEY (" + from + ")";
      // Finds the key's clause, then searches backwards for the nearest "CONSTRAINT ", whose 11
      // characters are skipped to reach the name. "CONSTRAINT fk_aliases_node FOREIGN KEY
      // (node_id)" gives fk_aliases_node. Searching backwards matters for networks, which has two
      // such clauses. If the clause is spelled otherwise the name stays "?" and the comparison
      // below fails.
      const size_t at = sql.find(marker);
      std::string cname = "?";
      if (at != std::string::npos) {
        const size_t kw = sql.rfind("CONSTRAINT ", at);
        cname = sql.substr(kw + 11, sql.find(' ', kw + 11) - kw - 11);
      }
      // The two actions take 20 characters, "|NO ACTION" twice. Without them "node_id|nodes|id|NO
      // ACTION|NO ACTION" becomes "node_id|nodes|id", which follows the constraint name in the
      // expected form.
      EXPECT_EQ(fk.substr(fk.size() - 20), "|NO ACTION|NO ACTION") << fk;
      fks.push_back(cname + "|" + fk.substr(0, fk.size() - 20));
    }
    std::sort(fks.begin(), fks.end());
    EXPECT_EQ(fks, t.fks);
  }
  // The lists add up to 2+1+2+1+1+1+1+1+4+1+1 = 16; an index missing from them would raise the
  // total found in the catalogue.
  EXPECT_EQ(c.One("select count(*) from sqlite_master where type='index'"),
            std::to_string(want_indexes));

  // The whole list is compared, so a second trigger fails the test as a missing one does.
  EXPECT_EQ(c.Rows("select name, tbl_name from sqlite_master where type='trigger'"),
            std::vector<std::string>{"trg_nodes_before_delete|nodes"});
  const std::string trigger =
      c.One("select sql from sqlite_master where name='trg_nodes_before_delete'");
  // SQLite stores the body of a statement as it was written, line breaks and comments included.
  // Reformatting the script is therefore enough to fail this check and those on software below.
  EXPECT_NE(trigger.find("BEFORE DELETE ON nodes\nFOR EACH ROW"), std::string::npos) << trigger;
  EXPECT_NE(trigger.find("-- 先删除子表的关联记录"), std::string::npos);

  const std::string software = c.One("select sql from sqlite_master where name='software'");
  for (const char* comment :
       {"-- 源码编译相关参数\n    source_url", "-- 源码下载地址", "-- 源码校验和",
        "-- 编译依赖(JSON格式)", "-- 配置参数(JSON格式)", "-- make参数(JSON格式)",
        "-- make install参数(JSON格式)", "-- 安装路径参数\n    install_path", "-- 安装路径",
        "-- 环境变量(JSON格式)", "-- 状态信息\n    is_installed", "-- 是否安装", "-- 安装日期",
        "-- 更新日期", "-- 安装用户", "-- 安装备注", "-- 元数据\n    created_at", "-- 创建时间",
        "-- 更新时间"}) {
    EXPECT_NE(software.find(comment), std::string::npos) << comment;
  }
  // The methods must appear in exactly this order and spacing; the cases in Constraints test that
  // the values work.
  EXPECT_NE(software.find("install_method IN ('source', 'binary', 'rpm', 'docker', 'apptainer', "
                          "'conda', 'mamba', 'spack', 'tarball', 'zipball', 'pip', 'npm', 'custom')"),
            std::string::npos);
}

// Two nodes, one subnet, and for each node-owned table a row of node 1, a
// row of node 2 and (where allowed) a row of no node.
constexpr char kSeed[] = R"(
INSERT INTO nodes (name, cpus, rack, rank) VALUES ('n1', 8, 1, 1), ('n2', 8, 1, 2);
INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES ('private', 'local', '10.1.0.0', '255.255.0.0');
INSERT INTO aliases (node_id, alias) VALUES (1, 'a'), (2, 'a');
INSERT INTO attributes (node_id, attr) VALUES (1, 'x'), (2, 'x');
INSERT INTO bootactions (node_id) VALUES (1), (2);
INSERT INTO distributions (node_id, name) VALUES (1, 'd'), (2, 'd'), (NULL, 'd');
INSERT INTO firewalls (node_id, rulename, rulesrc, insubnet) VALUES (1, 'r', 's', 1), (2, 'r', 's', 1), (NULL, 'r', 's', 1);
INSERT INTO networks (node_id, subnet_id) VALUES (1, NULL), (2, NULL), (NULL, NULL);
INSERT INTO partitions (node_id, device, formatflags, fstype, mountpoint, partitionflags, partitionid, partitionsize, sectorstart)
  VALUES (1, 'sda1', '', 'xfs', '/', '', '1', '10', '0'), (2, 'sda1', '', 'xfs', '/', '', '1', '10', '0'),
         (NULL, 'sda1', '', 'xfs', '/', '', '1', '10', '0');
INSERT INTO publickeys (node_id, publickey) VALUES (1, 'k'), (2, 'k'), (NULL, 'k');
INSERT INTO software (name, install_method, source_checksum_type, install_path) VALUES ('gcc', 'rpm', 'md5', '/opt/gcc');
)";

// These four are the columns of software that are NOT NULL without a default, so a row that gives
// them fails only for the reason its case is about.
constexpr char kSoftwareCols[] =
    "INSERT INTO software (name, install_method, source_checksum_type, install_path) VALUES ";
// Apart from node_id, the columns named here are all NOT NULL, so with them filled a refusal can
// only come from the node.
constexpr char kPartitionCols[] =
    "INSERT INTO partitions (node_id, device, formatflags, fstype, mountpoint, partitionflags, "
    "partitionid, partitionsize, sectorstart) VALUES ";

// One statement, or several separated by semicolons, tried on a seeded database of its own.
struct ConstraintCase {
  const char* what;
  std::string sql;
  // Whether the SQL must run without an error. The kind of failure is not compared, so a case has
  // to be built to break one rule only.
  bool ok;
  // Shows what an accepted statement did, where success alone would prove too little. Left empty,
  // nothing is queried.
  std::string query = {};  // when set, its first row must equal `want`
  std::string want = {};
};

TEST(SchemaTest, Constraints) {
  // The counts are joined without separators, which works while each has one digit. The seed gives
  // 2222... for the node tables that demand a node: in full 2223333311. Deleting node 1 takes one
  // row from each of the first eight, leaving 1112222211.
  const std::string per_table_counts =
      "select (select count(*) from aliases)||(select count(*) from attributes)||"
      "(select count(*) from bootactions)||(select count(*) from distributions)||"
      "(select count(*) from firewalls)||(select count(*) from networks)||"
      "(select count(*) from partitions)||(select count(*) from publickeys)||"
      "(select count(*) from software)||(select count(*) from subnets)";
  // Cases expecting a refusal for a missing parent need foreign keys switched on in the probe's
  // connection, as SQLite leaves them off by default. The seed leaves subnet_id NULL, so the case
  // of a subnet in use first links network 1 to it; firewalls hold subnet numbers without a
  // foreign key and block nothing. For the ids, node 2 is deleted and the next node must get 3:
  // without AUTOINCREMENT SQLite would give 2 again. A repeated node name is accepted here, unlike
  // on MariaDB.
  const std::vector<ConstraintCase> cases = {
      // The trigger removes node 1's rows only; rows of node 2, rows of no
      // node, software and subnets stay.
      {"delete node cascades", "DELETE FROM nodes WHERE id = 1", true, per_table_counts,
       "1112222211"},
      {"no row of the deleted node is left", "DELETE FROM nodes WHERE id = 1", true,
       "select count(*) from (select node_id from aliases union all select node_id from attributes "
       "union all select node_id from bootactions union all select node_id from distributions "
       "union all select node_id from firewalls union all select node_id from networks "
       "union all select node_id from partitions union all select node_id from publickeys) "
       "where node_id = 1",
       "0"},
      {"subnet in use by a network", "UPDATE networks SET subnet_id = 1 WHERE id = 1; "
       "DELETE FROM subnets WHERE id = 1", false},
      {"firewall subnet numbers never block", "DELETE FROM subnets WHERE id = 1", true},
      {"alias of missing node", "INSERT INTO aliases (node_id, alias) VALUES (9, 'b')", false},
      {"alias of no node", "INSERT INTO aliases (node_id, alias) VALUES (NULL, 'b')", false},
      {"attribute of no node", "INSERT INTO attributes (node_id, attr) VALUES (NULL, 'y')", false},
      {"bootaction of no node", "INSERT INTO bootactions (node_id) VALUES (NULL)", false},
      {"distribution of missing node", "INSERT INTO distributions (node_id, name) VALUES (9, 'd')", false},
      {"firewall of missing node", "INSERT INTO firewalls (node_id, rulename, rulesrc) VALUES (9, 'r', 's')", false},
      {"network of missing node", "INSERT INTO networks (node_id) VALUES (9)", false},
      {"network of missing subnet", "INSERT INTO networks (subnet_id) VALUES (9)", false},
      {"partition of missing node", std::string(kPartitionCols) + "(9, 'd', '', 'x', '/', '', '1', '1', '0')", false},
      {"publickey of missing node", "INSERT INTO publickeys (node_id, publickey) VALUES (9, 'k')", false},
      {"re-keying a referenced node", "UPDATE nodes SET id = 7 WHERE id = 2", false},
      {"second bootaction for a node", "INSERT INTO bootactions (node_id) VALUES (1)", false},
      {"same alias twice on a node", "INSERT INTO aliases (node_id, alias) VALUES (1, 'a')", false},
      {"same attr twice on a node", "INSERT INTO attributes (node_id, attr) VALUES (1, 'x')", true},
      {"same software name", std::string(kSoftwareCols) + "('gcc', 'rpm', 'md5', '/x')", false},
      {"install method letter case", std::string(kSoftwareCols) + "('g2', 'RPM', 'md5', '/x')", false},
      {"every install method",
       std::string(kSoftwareCols) +
           "('s1', 'source', 'md5', '/x'), ('s2', 'binary', 'md5', '/x'), ('s3', 'docker', 'md5', '/x'), "
           "('s4', 'apptainer', 'md5', '/x'), ('s5', 'conda', 'md5', '/x'), ('s6', 'mamba', 'md5', '/x'), "
           "('s7', 'spack', 'md5', '/x'), ('s8', 'tarball', 'md5', '/x'), ('s9', 'zipball', 'md5', '/x'), "
           "('s10', 'pip', 'sha1', '/x'), ('s11', 'npm', 'sha256', '/x'), ('s12', 'custom', 'sha512', '/x')",
       true},
      {"unknown install method", std::string(kSoftwareCols) + "('g2', 'make', 'md5', '/x')", false},
      {"unknown checksum type", std::string(kSoftwareCols) + "('g2', 'rpm', 'SHA256', '/x')", false},
      {"software without checksum type",
       "INSERT INTO software (name, install_method, install_path) VALUES ('g2', 'rpm', '/x')", false},
      {"software without install path",
       "INSERT INTO software (name, install_method, source_checksum_type) VALUES ('g2', 'rpm', 'md5')", false},
      {"software defaults", std::string(kSoftwareCols) + "('g2', 'pip', 'md5', '/x')", true,
       "select is_installed, created_at = updated_at, created_at glob "
       "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "
       "from software where name = 'g2'",
       "0|1|1"},
      {"is_installed 2",
       "INSERT INTO software (name, install_method, source_checksum_type, install_path, is_installed) "
       "VALUES ('g2', 'pip', 'md5', '/x', 2)", false},
      {"subnet defaults",
       "INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES ('public', 'local', 's', 'm')", true,
       "select mtu, servedns from subnets where name = 'public'", "1500|0"},
      {"servedns 2",
       "INSERT INTO subnets (name, dnszone, subnet, netmask, servedns) VALUES ('p', 'z', 's', 'm', 2)", false},
      {"network defaults", "INSERT INTO networks (node_id) VALUES (1)", true,
       "select disable_kvm from networks order by id desc limit 1", "0"},
      {"disable_kvm 2", "INSERT INTO networks (node_id, disable_kvm) VALUES (1, 2)", false},
      {"same node name twice", "INSERT INTO nodes (name, cpus, rack, rank) VALUES ('n1', 1, 1, 3)", true},
      {"node without cpus", "INSERT INTO nodes (name, rack, rank) VALUES ('n3', 1, 3)", false},
      {"subnet name in another zone",
       "INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES ('private', 'other', 's', 'm')", true},
      {"subnet name in the same zone",
       "INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES ('private', 'local', 's', 'm')", false},
      {"ids are never reused",
       "DELETE FROM nodes WHERE id = 2; INSERT INTO nodes (name, cpus, rack, rank) VALUES ('n3', 1, 1, 1)",
       true, "select max(id) from nodes", "3"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // A new in-memory database for each case, so none sees rows that another added or removed.
    SQLiteProbe c(":memory:");
    ASSERT_EQ(RunScripts(c), "");
    ASSERT_EQ(c.Exec(kSeed), "");
    const std::string err = c.Exec(tc.sql);
    // The message is printed on a mismatch; it is empty when a statement that should have been
    // refused went through.
    EXPECT_EQ(err.empty(), tc.ok) << err;
    if (!tc.query.empty()) {
      EXPECT_EQ(c.One(tc.query), tc.want);
    }
  }
}

TEST(SchemaTest, DropTableOrderWorksOnAFullDatabase) {
  ScratchDir dir;
  {
    SQLiteProbe c(dir.path() + "/d.db");
    ASSERT_EQ(RunScripts(c), "");
    ASSERT_EQ(c.Exec(kSeed), "");
    // The seed links no network to a subnet. With this both nodes and subnets are referenced, so
    // the order is tested against either of them going too early.
    ASSERT_EQ(c.Exec("UPDATE networks SET subnet_id = 1"), "");
    // The order matters: a referenced table cannot go first.
    EXPECT_NE(c.Exec("DROP TABLE nodes"), "");
    // Dropping a table with foreign keys on first deletes its rows without firing triggers, so
    // rows still pointing at it make the drop fail. The tables that refer to nodes and subnets
    // therefore have to come before those two.
    for (std::string_view name : DropTableOrder) {
      EXPECT_EQ(c.Exec("DROP TABLE IF EXISTS `" + std::string(name) + "`"), "") << name;
    }
    // SQLite drops a trigger along with its table, so it is already gone here and only IF EXISTS
    // keeps the statement from failing.
    for (std::string_view name : DropTriggerStatements) {
      EXPECT_EQ(c.Exec("DROP TRIGGER IF EXISTS `" + std::string(name) + "`"), "") << name;
    }
    // IF EXISTS would pass over a misspelt name in silence; the empty catalogue shows that no
    // table was missed. sqlite_sequence stays because SQLite does not allow it to be dropped.
    EXPECT_EQ(c.Rows("select type, name from sqlite_master"),
              std::vector<std::string>{"table|sqlite_sequence"});
    // Dropping a table also removes its counter from here, so tables created again would number
    // their rows from 1.
    EXPECT_EQ(c.One("select count(*) from sqlite_sequence"), "0");
  }
}

}  // namespace
}  // namespace talvex::db
