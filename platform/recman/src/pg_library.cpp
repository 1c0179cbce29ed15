// The client library of the PostgreSQL engine, loaded when a data root on a
// server is first used, so that jobs on files on disk never load it (nor the
// TLS, directory and ticket libraries it brings).
#ifdef OAHOA_WITH_POSTGRESQL

#include <libpq-fe.h>

#include "loaded_library.h"

namespace {

// Without it no connection is made, and the connection's message says so.
constexpr oahoa::recman::detail::LibraryToLoad kPq{"libpq.so.5", nullptr, 0};

const char kNotLoaded[] = "the PostgreSQL client library (libpq.so.5) could not be loaded\n";

}  // namespace

// Each function the engine calls, forwarded to the library once it is loaded;
// without it, the answers of a connection that could not be made.
#define OAHOA_PQ(...) OAHOA_FORWARD(kPq, __VA_ARGS__)

OAHOA_PQ(PGconn*, PQconnectdb, (const char* conninfo), (conninfo), nullptr)
OAHOA_PQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
OAHOA_PQ(char*, PQerrorMessage, (const PGconn* conn), (conn), const_cast<char*>(kNotLoaded))
OAHOA_PQ(void, PQfinish, (PGconn* conn), (conn), void())
OAHOA_PQ(void, PQclear, (PGresult* res), (res), void())
OAHOA_PQ(void, PQfreemem, (void* ptr), (ptr), void())
OAHOA_PQ(int, PQsocket, (const PGconn* conn), (conn), -1)
OAHOA_PQ(int, PQbackendPID, (const PGconn* conn), (conn), 0)
OAHOA_PQ(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn* conn, PQnoticeProcessor proc, void* arg),
         (conn, proc, arg), nullptr)
OAHOA_PQ(PGresult*, PQexec, (PGconn* conn, const char* query), (conn, query), nullptr)
OAHOA_PQ(PGresult*, PQprepare,
         (PGconn* conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
         (conn, stmtName, query, nParams, paramTypes), nullptr)
OAHOA_PQ(PGresult*, PQexecPrepared,
         (PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues, const int* paramLengths,
          const int* paramFormats, int resultFormat),
         (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
OAHOA_PQ(int, PQsendPrepare,
         (PGconn* conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
         (conn, stmtName, query, nParams, paramTypes), 0)
OAHOA_PQ(int, PQsendQueryPrepared,
         (PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues, const int* paramLengths,
          const int* paramFormats, int resultFormat),
         (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat), 0)
OAHOA_PQ(int, PQsendQueryParams,
         (PGconn* conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
          const int* paramLengths, const int* paramFormats, int resultFormat),
         (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), 0)
OAHOA_PQ(PGresult*, PQgetResult, (PGconn* conn), (conn), nullptr)
OAHOA_PQ(int, PQenterPipelineMode, (PGconn* conn), (conn), 0)
OAHOA_PQ(int, PQexitPipelineMode, (PGconn* conn), (conn), 0)
OAHOA_PQ(int, PQpipelineSync, (PGconn* conn), (conn), 0)
OAHOA_PQ(int, PQconsumeInput, (PGconn* conn), (conn), 0)
OAHOA_PQ(PGnotify*, PQnotifies, (PGconn* conn), (conn), nullptr)
OAHOA_PQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
OAHOA_PQ(char*, PQresultErrorMessage, (const PGresult* res), (res), const_cast<char*>(kNotLoaded))
OAHOA_PQ(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode), nullptr)
OAHOA_PQ(int, PQntuples, (const PGresult* res), (res), 0)
OAHOA_PQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), nullptr)
OAHOA_PQ(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 0)
OAHOA_PQ(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 1)
OAHOA_PQ(char*, PQcmdStatus, (PGresult* res), (res), nullptr)
OAHOA_PQ(char*, PQcmdTuples, (PGresult* res), (res), nullptr)

#endif  // OAHOA_WITH_POSTGRESQL
