/*
 * Turns install records into rows of `software` and back. Both reads share one column list and one
 * row reader, and both writes share one binder, so the column list, the indexes in the reader and
 * the numbered parameters have to change together. Each function prepares its own statement on the
 * caller's connection and hands back the first database error. None of them opens a transaction: a
 * caller whose steps must hold together begins one itself.
 */
#include "soft/record_store.h"

#include <memory>

#include "db/statement.h"

namespace talvex::soft {

namespace {

// The position in this list is the index readRow asks for: id is 0, updated_at is 19. A column put
// in the middle shifts each index after it.
constexpr const char* kColumns =
    "id, name, pathversion, fullversion, install_method, source_url, source_checksum, "
    "source_checksum_type, configure_params, make_params, make_install_params, install_path, "
    "env_vars, is_installed, install_date, updated_date, install_user, notes, created_at, "
    "updated_at";

std::optional<std::string> orNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

InstallRecord readRow(const db::Statement& st) {
  InstallRecord r;
  r.id = st.ColumnInt64(0);
  r.name = st.ColumnText(1);
  r.version = st.ColumnText(2);
  // The writes below store one version in both columns, so fullversion only matters for a row
  // whose pathversion is empty.
  if (r.version.empty()) r.version = st.ColumnText(3);
  r.method = st.ColumnText(4);
  r.source_url = st.ColumnText(5);
  r.checksum = st.ColumnText(6);
  r.checksum_type = st.ColumnText(7);
  // These three stay optional so that NULL, no argument list recorded, is kept apart from a
  // recorded list.
  r.configure_params = st.ColumnOptionalText(8);
  r.make_params = st.ColumnOptionalText(9);
  r.make_install_params = st.ColumnOptionalText(10);
  r.install_path = st.ColumnText(11);
  r.env_vars = st.ColumnText(12);
  r.installed = st.ColumnInt64(13) != 0;
  r.install_date = st.ColumnText(14);
  r.updated_date = st.ColumnText(15);
  r.install_user = st.ColumnText(16);
  r.notes = st.ColumnText(17);
  r.created_at = st.ColumnText(18);
  r.updated_at = st.ColumnText(19);
  // Runs after env_vars is filled: modulefile and manifest_sha256 have no column of their own and
  // come out of that JSON.
  ReadRecordEnv(r);
  return r;
}

// Collects the rows in memory; `name`, when not null, is bound to ?1. An error while stepping
// drops the rows read so far, so a caller never gets a partial list.
db::DBResult<std::vector<InstallRecord>> query(db::Connection& conn, const std::string& sql,
                                               const std::string* name) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return stmt.error();
  db::Statement& st = **stmt;
  if (name)
    if (db::DBError e = st.Bind(1, *name)) return e;
  std::vector<InstallRecord> rows;
  for (;;) {
    db::DBResult<bool> row = st.Step();
    if (!row) return row.error();
    if (!*row) break;
    rows.push_back(readRow(st));
  }
  return rows;
}

// Binds ?2 .. ?18 in the order of the INSERT and UPDATE below; ?1 is the name.
db::DBError bindValues(db::Statement& st, const InstallRecord& r) {
  const std::optional<std::string> version = orNull(r.version);
  // Element k goes to ?k+1: name is ?1 and env_vars, the twelfth, is ?12. is_installed then takes
  // ?13 and the four texts after it ?14 to ?17.
  const std::optional<std::string> values[] = {
      r.name,
      version,
      version,
      r.method,
      orNull(r.source_url),
      orNull(r.checksum),
      r.checksum_type,
      r.configure_params,
      r.make_params,
      r.make_install_params,
      r.install_path,
      orNull(r.env_vars),
  };
  int i = 1;
  for (const std::optional<std::string>& v : values)
    if (db::DBError e = st.Bind(i++, v)) return e;
  if (db::DBError e = st.Bind(i++, r.installed)) return e;
  for (const std::string* v : {&r.install_date, &r.updated_date, &r.install_user, &r.notes})
    if (db::DBError e = st.Bind(i++, orNull(*v))) return e;
  return {};
}

}  // namespace

db::DBResult<std::optional<InstallRecord>> FindRecord(db::Connection& conn,
                                                      const std::string& name) {
  auto rows =
      query(conn, std::string("SELECT ") + kColumns + " FROM software WHERE name = ?1", &name);
  if (!rows) return rows.error();
  // No row is a success that holds nothing, so callers can tell it from a failed query.
  if (rows->empty()) return std::optional<InstallRecord>();
  return std::optional<InstallRecord>(std::move(rows->front()));
}

db::DBResult<std::vector<InstallRecord>> ListRecords(db::Connection& conn) {
  return query(conn, std::string("SELECT ") + kColumns + " FROM software ORDER BY name", nullptr);
}

db::DBError InsertRecord(db::Connection& conn, const InstallRecord& record) {
  auto stmt = conn.Prepare(
      "INSERT INTO software (name, pathversion, fullversion, install_method, source_url, "
      "source_checksum, source_checksum_type, configure_params, make_params, "
      "make_install_params, install_path, env_vars, is_installed, install_date, updated_date, "
      "install_user, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "?14, ?15, ?16, ?17)");
  if (!stmt) return stmt.error();
  if (db::DBError e = bindValues(**stmt, record)) return e;
  return (*stmt)->Exec();
}

db::DBError ReplaceRecord(db::Connection& conn, const InstallRecord& record, bool* changed) {
  // id is not in the SET list, so a replaced install keeps its row id.
  auto stmt = conn.Prepare(
      "UPDATE software SET pathversion = ?2, fullversion = ?3, install_method = ?4, "
      "source_url = ?5, source_checksum = ?6, source_checksum_type = ?7, configure_params = ?8, "
      "make_params = ?9, make_install_params = ?10, install_path = ?11, env_vars = ?12, "
      "is_installed = ?13, install_date = ?14, updated_date = ?15, install_user = ?16, "
      "notes = ?17, updated_at = CURRENT_TIMESTAMP WHERE name = ?1");
  if (!stmt) return stmt.error();
  if (db::DBError e = bindValues(**stmt, record)) return e;
  if (db::DBError e = (*stmt)->Exec()) return e;
  // An UPDATE that matches no row still succeeds, so the count is the only sign of it; `changed`
  // may be null and is written only on success.
  if (changed) *changed = (*stmt)->Changes() > 0;
  return {};
}

db::DBError DeleteRecord(db::Connection& conn, const std::string& name, bool* changed) {
  auto stmt = conn.Prepare("DELETE FROM software WHERE name = ?1");
  if (!stmt) return stmt.error();
  if (db::DBError e = (*stmt)->Bind(1, name)) return e;
  if (db::DBError e = (*stmt)->Exec()) return e;
  if (changed) *changed = (*stmt)->Changes() > 0;
  return {};
}

}  // namespace talvex::soft
