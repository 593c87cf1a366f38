#include "db/mysql_connection.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/mariadb_api.h"
#include "db/mysql_sql.h"

namespace talvex::db {

namespace {

// SQLite's defaults, made explicit so that a server configured otherwise
// still refuses what SQLite refuses: strict modes turn silent truncation into
// errors, PIPES_AS_CONCAT and ANSI_QUOTES give "||" and "name" their SQLite
// meanings.
constexpr std::string_view kSqlMode =
    "STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION,PIPES_AS_CONCAT,ANSI_QUOTES";

ErrorKind kindOf(unsigned int code) {
  switch (code) {
    case 1062:  // ER_DUP_ENTRY
    case 1169:  // ER_DUP_UNIQUE
    case 1586:  // ER_DUP_ENTRY_WITH_KEY_NAME
      return ErrorKind::kUnique;
    case 1216:  // ER_NO_REFERENCED_ROW
    case 1217:  // ER_ROW_IS_REFERENCED
    case 1451:  // ER_ROW_IS_REFERENCED_2
    case 1452:  // ER_NO_REFERENCED_ROW_2
      return ErrorKind::kForeignKey;
    case 1048:  // ER_BAD_NULL_ERROR
    case 1364:  // ER_NO_DEFAULT_FOR_FIELD: a NOT NULL column left out
      return ErrorKind::kNotNull;
    case 4025:  // ER_CONSTRAINT_FAILED
      return ErrorKind::kCheck;
    case 1644:  // ER_SIGNAL_EXCEPTION: a trigger's SIGNAL
      return ErrorKind::kConstraint;
    case 1205:  // ER_LOCK_WAIT_TIMEOUT
      return ErrorKind::kBusy;
    case 1213:  // ER_LOCK_DEADLOCK, also a Galera certification failure
      return ErrorKind::kDeadlock;
    case 1036:  // ER_OPEN_AS_READONLY
    case 1290:  // ER_OPTION_PREVENTS_STATEMENT (--read-only)
    case 1792:  // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
    // A user granted reading only: to that user the database is read-only,
    // as a file it may read but not write is.
    case 1142:  // ER_TABLEACCESS_DENIED_ERROR
    case 1143:  // ER_COLUMNACCESS_DENIED_ERROR
      return ErrorKind::kReadOnly;
    case 1040:  // ER_CON_COUNT_ERROR
    case 1044:  // ER_DBACCESS_DENIED_ERROR
    case 1045:  // ER_ACCESS_DENIED_ERROR
    case 1049:  // ER_BAD_DB_ERROR
    case 1129:  // ER_HOST_IS_BLOCKED
    case 1130:  // ER_HOST_NOT_PRIVILEGED
    case 2002:  // CR_CONNECTION_ERROR (socket)
    case 2003:  // CR_CONN_HOST_ERROR (TCP)
    case 2005:  // CR_UNKNOWN_HOST
    case 2006:  // CR_SERVER_GONE_ERROR
    case 2013:  // CR_SERVER_LOST
    case 2026:  // CR_SSL_CONNECTION_ERROR
    case 2059:  // CR_AUTH_PLUGIN_CANNOT_LOAD
      return ErrorKind::kCantOpen;
    case 1021:  // ER_DISK_FULL
    case 1114:  // ER_RECORD_FILE_FULL
      return ErrorKind::kFull;
    case 1210:  // ER_WRONG_ARGUMENTS
    case 2014:  // CR_COMMANDS_OUT_OF_SYNC
    case 2030:  // CR_NO_PREPARE_STMT
    case 2031:  // CR_PARAMS_NOT_BOUND
    case 2034:  // CR_INVALID_PARAMETER_NO
      return ErrorKind::kMisuse;
    default:
      return ErrorKind::kOther;
  }
}

DBError serverError(const MariaDBApi& api, MYSQL* m) {
  const unsigned int code = api.mysql_errno(m);
  return DBError(kindOf(code), static_cast<int>(code), api.mysql_error(m));
}

DBError statementError(const MariaDBApi& api, MYSQL_STMT* st) {
  const unsigned int code = api.mysql_stmt_errno(st);
  return DBError(kindOf(code), static_cast<int>(code), api.mysql_stmt_error(st));
}

DBError misuse(std::string text) { return DBError(ErrorKind::kMisuse, 0, std::move(text)); }

const MariaDBApi& api() {
  // Only reached through a connection, which loaded the library first.
  return **LoadMariaDBApi();
}

// A value as SQLite would hand it back, so that the getters convert alike.
struct Cell {
  enum Kind { kNull, kInt, kDouble, kText, kBlob } kind = kNull;
  std::int64_t i = 0;
  double d = 0;
  std::string bytes;
  // A number's text, made when a view of it is first asked for.
  mutable std::optional<std::string> number_text;
};

// SQLite's text for a real: 15 significant digits, always with a point.
std::string realText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Inf" : "-Inf";
  std::string s = fmt::format("{:.15g}", d);
  const size_t e = s.find('e');
  if (s.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".0");
  return s;
}

// The numeric prefix of a text, read the way SQLite reads one.
double textReal(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

std::int64_t textInt(const std::string& s) {
  const char* p = s.c_str();
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  if (end != nullptr && (*end == '.' || *end == 'e' || *end == 'E')) {
    return static_cast<std::int64_t>(std::strtod(p, nullptr));
  }
  return v;
}

std::string timeText(const MYSQL_TIME& t, enum_field_types type, unsigned int decimals) {
  std::string s;
  if (type == MYSQL_TYPE_TIME) {
    s = fmt::format("{}{:02}:{:02}:{:02}", t.neg ? "-" : "", t.hour, t.minute, t.second);
  } else {
    s = fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
    if (type != MYSQL_TYPE_DATE) s += fmt::format(" {:02}:{:02}:{:02}", t.hour, t.minute, t.second);
  }
  if (type != MYSQL_TYPE_DATE && decimals > 0 && decimals <= 6) {
    const std::string frac = fmt::format("{:06}", t.second_part);
    s += "." + frac.substr(0, decimals);
  }
  return s;
}

// One result column: its buffers and how its values are read.
struct Column {
  enum Read { kAsInt, kAsDouble, kAsTime, kAsBytes } read = kAsBytes;
  enum_field_types type = MYSQL_TYPE_NULL;
  bool binary = false;
  unsigned int decimals = 0;
  long long i = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::vector<char> buf;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

struct Param {
  Cell::Kind kind = Cell::kNull;
  long long i = 0;
  double d = 0;
  std::string bytes;
  unsigned long length = 0;
};

class MySQLStatement final : public Statement {
 public:
  MySQLStatement(MYSQL_STMT* st, MySQLStatementText text, std::string original)
      : st_(st), text_(std::move(text)), original_(std::move(original)), params_(text_.count) {
    describe();
  }

  ~MySQLStatement() override { api().mysql_stmt_close(st_); }

  DBError BindInt64(int index, std::int64_t value) override {
    Param* p = param(index);
    if (p == nullptr) return bind_error_last_;
    p->kind = Cell::kInt;
    p->i = value;
    return {};
  }
  DBError BindDouble(int index, double value) override {
    Param* p = param(index);
    if (p == nullptr) return bind_error_last_;
    p->kind = Cell::kDouble;
    p->d = value;
    return {};
  }
  DBError BindText(int index, std::string_view value) override { return bindBytes(index, value, Cell::kText); }
  DBError BindBlob(int index, std::span<const std::uint8_t> value) override {
    return bindBytes(index, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()),
                     Cell::kBlob);
  }
  DBError BindNull(int index) override {
    Param* p = param(index);
    if (p == nullptr) return bind_error_last_;
    p->kind = Cell::kNull;
    p->bytes.clear();
    return {};
  }

  int ParameterIndex(std::string_view name) const override {
    for (const auto& [known, number] : text_.names) {
      if (known == name) return number;
    }
    return 0;
  }

  DBResult<bool> Step() override {
    row_ = false;
    if (bind_error_) return bind_error_;
    // SQLite runs a finished statement again on the next step; so does this.
    if (done_) Reset();
    if (!executed_) {
      if (DBError e = execute()) return e;
      if (done_) return false;
    }
    int rc = api().mysql_stmt_fetch(st_);
    if (rc == MYSQL_NO_DATA) {
      done_ = true;
      return false;
    }
    if (rc == 1) {
      done_ = true;
      return statementError(api(), st_);
    }
    if (DBError e = readRow()) {
      done_ = true;
      return e;
    }
    row_ = true;
    return true;
  }

  void Reset() override {
    if (executed_) api().mysql_stmt_free_result(st_);
    executed_ = false;
    done_ = false;
    row_ = false;
    bind_error_ = {};
  }

  void ClearBindings() override {
    for (Param& p : params_) p = Param();
  }

  std::int64_t Changes() const override { return changes_; }
  std::int64_t LastInsertId() const override { return insert_id_; }
  std::string Sql() const override { return original_; }

  int ColumnCount() const override { return static_cast<int>(names_.size()); }
  std::string ColumnName(int index) const override {
    return index >= 0 && index < ColumnCount() ? names_[static_cast<size_t>(index)] : "";
  }

  bool IsNull(int index) const override { return cell(index).kind == Cell::kNull; }

  std::int64_t ColumnInt64(int index) const override {
    const Cell& c = cell(index);
    switch (c.kind) {
      case Cell::kInt:
        return c.i;
      case Cell::kDouble:
        return static_cast<std::int64_t>(c.d);
      case Cell::kText:
      case Cell::kBlob:
        return textInt(c.bytes);
      default:
        return 0;
    }
  }
  double ColumnDouble(int index) const override {
    const Cell& c = cell(index);
    switch (c.kind) {
      case Cell::kInt:
        return static_cast<double>(c.i);
      case Cell::kDouble:
        return c.d;
      case Cell::kText:
      case Cell::kBlob:
        return textReal(c.bytes);
      default:
        return 0.0;
    }
  }
  std::string ColumnText(int index) const override {
    const Cell& c = cell(index);
    switch (c.kind) {
      case Cell::kInt:
        return std::to_string(c.i);
      case Cell::kDouble:
        return realText(c.d);
      case Cell::kText:
      case Cell::kBlob:
        return c.bytes;
      default:
        return {};
    }
  }
  std::optional<std::string_view> ColumnTextView(int index) const override {
    const Cell& c = cell(index);
    switch (c.kind) {
      case Cell::kNull:
        return std::nullopt;
      case Cell::kText:
      case Cell::kBlob:
        return std::string_view(c.bytes);
      default:
        if (!c.number_text) c.number_text = ColumnText(index);
        return std::string_view(*c.number_text);
    }
  }
  std::vector<std::uint8_t> ColumnBlob(int index) const override {
    const std::string text = ColumnText(index);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

 private:
  // The result columns as the server last described them: once prepared,
  // and again with each execution, which may tell the types more exactly
  // (a parameter's type becomes known only when it is bound).
  void describe() {
    names_.clear();
    columns_.clear();
    MYSQL_RES* meta = api().mysql_stmt_result_metadata(st_);
    if (meta != nullptr) {
      const unsigned int n = api().mysql_num_fields(meta);
      const MYSQL_FIELD* fields = api().mysql_fetch_fields(meta);
      columns_.resize(n);
      for (unsigned int k = 0; k < n; ++k) {
        names_.emplace_back(fields[k].name, fields[k].name_length);
        Column& c = columns_[k];
        c.type = fields[k].type;
        c.decimals = fields[k].decimals;
        // Character set 63 is "binary": blobs and binary strings.
        c.binary = fields[k].charsetnr == 63;
        switch (c.type) {
          case MYSQL_TYPE_TINY:
          case MYSQL_TYPE_SHORT:
          case MYSQL_TYPE_INT24:
          case MYSQL_TYPE_LONG:
          case MYSQL_TYPE_LONGLONG:
          case MYSQL_TYPE_YEAR:
            c.read = Column::kAsInt;
            break;
          case MYSQL_TYPE_FLOAT:
          case MYSQL_TYPE_DOUBLE:
            c.read = Column::kAsDouble;
            break;
          case MYSQL_TYPE_DATE:
          case MYSQL_TYPE_TIME:
          case MYSQL_TYPE_DATETIME:
          case MYSQL_TYPE_TIMESTAMP:
            c.read = Column::kAsTime;
            break;
          default:
            c.read = Column::kAsBytes;
            c.buf.resize(256);
            break;
        }
      }
      api().mysql_free_result(meta);
    }
    cells_.assign(columns_.size(), Cell());
  }

  const Cell& cell(int index) const {
    static const Cell kNullCell;
    if (!row_ || index < 0 || index >= ColumnCount()) return kNullCell;
    return cells_[static_cast<size_t>(index)];
  }

  // The parameter at `index`, or null after keeping the failure.
  Param* param(int index) {
    if (index >= 1 && index <= text_.count) return &params_[static_cast<size_t>(index - 1)];
    bind_error_last_ = misuse(index == 0 ? "参数不存在" : fmt::format("参数编号超出范围: {}", index));
    if (!bind_error_) bind_error_ = bind_error_last_;
    return nullptr;
  }

  DBError bindBytes(int index, std::string_view value, Cell::Kind kind) {
    Param* p = param(index);
    if (p == nullptr) return bind_error_last_;
    p->kind = kind;
    p->bytes.assign(value.data() == nullptr ? "" : value.data(), value.size());
    return {};
  }

  DBError execute() {
    std::vector<MYSQL_BIND> binds(text_.uses.size());
    for (size_t k = 0; k < binds.size(); ++k) {
      Param& p = params_[static_cast<size_t>(text_.uses[k] - 1)];
      MYSQL_BIND& b = binds[k];
      std::memset(&b, 0, sizeof b);
      switch (p.kind) {
        case Cell::kNull:
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case Cell::kInt:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &p.i;
          break;
        case Cell::kDouble:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &p.d;
          break;
        case Cell::kText:
        case Cell::kBlob:
          b.buffer_type = p.kind == Cell::kText ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
          b.buffer = p.bytes.data();
          p.length = p.bytes.size();
          b.buffer_length = p.length;
          b.length = &p.length;
          break;
      }
    }
    if (!binds.empty() && api().mysql_stmt_bind_param(st_, binds.data())) {
      return statementError(api(), st_);
    }
    if (api().mysql_stmt_execute(st_) != 0) return statementError(api(), st_);
    executed_ = true;
    if (api().mysql_stmt_field_count(st_) == 0) {
      changes_ = static_cast<std::int64_t>(api().mysql_stmt_affected_rows(st_));
      insert_id_ = static_cast<std::int64_t>(api().mysql_stmt_insert_id(st_));
      done_ = true;
      return {};
    }
    // The rows are kept on this side, so that other statements can run on the
    // connection while this one is being read.
    if (api().mysql_stmt_store_result(st_) != 0) return statementError(api(), st_);
    describe();
    return bindResult();
  }

  DBError bindResult() {
    result_binds_.assign(columns_.size(), MYSQL_BIND{});
    for (size_t k = 0; k < columns_.size(); ++k) {
      Column& c = columns_[k];
      MYSQL_BIND& b = result_binds_[k];
      b.is_null = &c.is_null;
      b.error = &c.error;
      b.length = &c.length;
      switch (c.read) {
        case Column::kAsInt:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &c.i;
          break;
        case Column::kAsDouble:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &c.d;
          break;
        case Column::kAsTime:
          b.buffer_type = c.type;
          b.buffer = &c.t;
          break;
        case Column::kAsBytes:
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = c.buf.data();
          b.buffer_length = c.buf.size();
          break;
      }
    }
    if (!result_binds_.empty() && api().mysql_stmt_bind_result(st_, result_binds_.data())) {
      return statementError(api(), st_);
    }
    return {};
  }

  DBError readRow() {
    bool rebind = false;
    for (size_t k = 0; k < columns_.size(); ++k) {
      Column& c = columns_[k];
      Cell& out = cells_[k];
      out.bytes.clear();
      out.number_text.reset();
      if (c.is_null) {
        out.kind = Cell::kNull;
        continue;
      }
      switch (c.read) {
        case Column::kAsInt:
          out.kind = Cell::kInt;
          out.i = c.i;
          break;
        case Column::kAsDouble:
          out.kind = Cell::kDouble;
          out.d = c.d;
          break;
        case Column::kAsTime:
          out.kind = Cell::kText;
          out.bytes = timeText(c.t, c.type, c.decimals);
          break;
        case Column::kAsBytes: {
          out.kind = c.binary ? Cell::kBlob : Cell::kText;
          if (c.length > c.buf.size()) {
            // The value did not fit: fetch it again into a buffer that does,
            // and keep the larger buffer for the rows after.
            c.buf.resize(c.length);
            MYSQL_BIND& b = result_binds_[k];
            b.buffer = c.buf.data();
            b.buffer_length = c.buf.size();
            if (api().mysql_stmt_fetch_column(st_, &b, static_cast<unsigned int>(k), 0) != 0) {
              return statementError(api(), st_);
            }
            rebind = true;
          }
          out.bytes.assign(c.buf.data(), c.length);
          break;
        }
      }
    }
    if (rebind && api().mysql_stmt_bind_result(st_, result_binds_.data())) {
      return statementError(api(), st_);
    }
    return {};
  }

  MYSQL_STMT* st_;
  MySQLStatementText text_;
  std::string original_;
  std::vector<Param> params_;
  std::vector<std::string> names_;
  std::vector<Column> columns_;
  std::vector<MYSQL_BIND> result_binds_;
  std::vector<Cell> cells_;
  DBError bind_error_;       // the first failed bind since the last reset
  DBError bind_error_last_;  // the failure the current bind returns
  bool executed_ = false;
  bool done_ = false;
  bool row_ = false;
  std::int64_t changes_ = 0;
  std::int64_t insert_id_ = 0;
};

}  // namespace

DBResult<std::unique_ptr<MySQLConnection>> MySQLConnection::Open(const config::DBConfig& cfg,
                                                                const MySQLOptions& options) {
  Result<const MariaDBApi*> loaded = LoadMariaDBApi();
  if (!loaded) return DBError(ErrorKind::kCantOpen, 0, loaded.error().message());
  const MariaDBApi& a = **loaded;
  if (cfg.Port < 0 || cfg.Port > 65535) {
    return DBError(ErrorKind::kCantOpen, 0, fmt::format("端口超出范围: {}", cfg.Port));
  }

  MYSQL* m = a.mysql_init(nullptr);
  if (m == nullptr) return DBError(ErrorKind::kFull, 0, "libmariadb 内存不足");
  std::unique_ptr<MySQLConnection> conn(new MySQLConnection(m));

  const bool viaSocket = !cfg.Socket.empty() && (cfg.Host.empty() || cfg.Host == "localhost");
  unsigned int protocol = viaSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  unsigned int timeout = static_cast<unsigned int>(options.connect_timeout_s);
  unsigned int localInfile = 0;
  a.mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  a.mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  a.mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Nothing here reads files from the client's disk on the server's behalf.
  a.mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &localInfile);

  const std::string host = viaSocket || cfg.Host.empty() ? "localhost" : cfg.Host;
  const unsigned int port = viaSocket ? 0 : (cfg.Port > 0 ? static_cast<unsigned int>(cfg.Port) : 3306);
  auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  // Found rows rather than changed rows: an UPDATE that writes a value
  // already there still counts the row, as on SQLite.
  const unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS;
  if (a.mysql_real_connect(m, host.c_str(), orNull(cfg.User), orNull(cfg.Password),
                           options.use_database ? orNull(cfg.Name) : nullptr, port,
                           viaSocket ? cfg.Socket.c_str() : nullptr, flags) == nullptr) {
    DBError err = serverError(a, m);
    // Whatever the code, failing to connect is failing to open.
    return DBError(ErrorKind::kCantOpen, err.code(), err.message());
  }
  if (DBError e = conn->query(fmt::format(
          "SET NAMES utf8mb4 COLLATE utf8mb4_nopad_bin, time_zone = '+00:00', sql_mode = '{}', "
          "innodb_lock_wait_timeout = {}",
          kSqlMode, options.lock_wait_timeout_s))) {
    return e;
  }
  if (DBError e = conn->query("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED")) return e;
  // On a Galera node, reads wait until the node has applied what the cluster
  // committed before them, so a head node sees what another one has just
  // written (a subnet added there, a name taken there). A server without
  // Galera does not know the variable (1193) or ignores it.
  if (DBError e = conn->query("SET SESSION wsrep_sync_wait = 1"); e && e.code() != 1193) return e;
  return conn;
}

MySQLConnection::~MySQLConnection() { api().mysql_close(handle_); }

DBError MySQLConnection::query(std::string_view sql) {
  const MariaDBApi& a = api();
  if (a.mysql_real_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return serverError(a, handle_);
  }
  // A statement that returns rows anyway: they are not wanted.
  if (MYSQL_RES* res = a.mysql_store_result(handle_)) a.mysql_free_result(res);
  return {};
}

DBResult<std::unique_ptr<Statement>> MySQLConnection::Prepare(std::string_view sql) {
  DBResult<MySQLStatementText> text = TranslateStatement(sql);
  if (!text) return text.error();
  const MariaDBApi& a = api();
  MYSQL_STMT* st = a.mysql_stmt_init(handle_);
  if (st == nullptr) return serverError(a, handle_);
  if (a.mysql_stmt_prepare(st, text->sql.data(), static_cast<unsigned long>(text->sql.size())) != 0) {
    DBError err = statementError(a, st);
    a.mysql_stmt_close(st);
    return err;
  }
  // The server numbers "?" by itself; it must have seen as many as were found.
  if (a.mysql_stmt_param_count(st) != text->uses.size()) {
    a.mysql_stmt_close(st);
    return misuse("SQL 文本中的参数无法识别");
  }
  return std::unique_ptr<Statement>(new MySQLStatement(st, std::move(*text), std::string(sql)));
}

DBError MySQLConnection::ExecScript(std::string_view sql) {
  if (IsBlankSql(sql)) return {};
  const MariaDBApi& a = api();
  // Several statements in one text are allowed only for the length of the
  // script: a statement prepared from text cannot carry a second one along.
  if (a.mysql_set_server_option(handle_, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) {
    return serverError(a, handle_);
  }
  DBError err;
  if (a.mysql_real_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    err = serverError(a, handle_);
  } else {
    for (;;) {
      if (MYSQL_RES* res = a.mysql_store_result(handle_)) a.mysql_free_result(res);
      const int next = a.mysql_next_result(handle_);
      if (next < 0) break;
      if (next > 0) {
        err = serverError(a, handle_);
        break;
      }
    }
  }
  if (a.mysql_set_server_option(handle_, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0 && !err) {
    err = serverError(a, handle_);
  }
  return err;
}

DBError MySQLConnection::Begin(TransactionMode mode) {
  if (mode == TransactionMode::kDeferred) {
    // A reader's statements see one moment, as on SQLite: a record read
    // table by table never mixes rows from before and after another head
    // node's write. The level holds for this transaction only.
    if (DBError e = query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")) return e;
    return query("START TRANSACTION WITH CONSISTENT SNAPSHOT");
  }
  return query("START TRANSACTION");
}
DBError MySQLConnection::Commit() { return query("COMMIT"); }
DBError MySQLConnection::Rollback() { return query("ROLLBACK"); }

bool MySQLConnection::InTransaction() const {
  // The status the client keeps comes with each success only: after a
  // deadlock it still says "in a transaction" although the server has undone
  // it. The server itself knows.
  const MariaDBApi& a = api();
  static constexpr std::string_view kAsk = "SELECT @@in_transaction";
  if (a.mysql_real_query(handle_, kAsk.data(), kAsk.size()) == 0) {
    if (MYSQL_RES* res = a.mysql_store_result(handle_)) {
      MYSQL_ROW row = a.mysql_fetch_row(res);
      const bool open = row != nullptr && row[0] != nullptr && row[0][0] == '1';
      a.mysql_free_result(res);
      return open;
    }
  }
  unsigned int status = 0;
  a.mariadb_get_infov(handle_, MARIADB_CONNECTION_SERVER_STATUS, &status);
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

DBError MySQLConnection::UseDatabase(const std::string& name) {
  if (api().mysql_select_db(handle_, name.c_str()) != 0) return serverError(api(), handle_);
  return {};
}

}  // namespace talvex::db
