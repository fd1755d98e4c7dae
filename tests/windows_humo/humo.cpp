// Prueba de humo de las bibliotecas compiladas para Windows: cada una se usa de verdad una vez.
#include <curl/curl.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

TEST(humo, sqlite_en_memoria) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select upper('ok'), sqlite_version()", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "OK");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), SQLITE_VERSION);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(humo, curl_con_schannel) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::strstr(info->ssl_version, "Schannel"), nullptr) << info->ssl_version;
  EXPECT_NE(info->libz_version, nullptr);
  CURL* c = curl_easy_init();
  EXPECT_NE(c, nullptr);
  curl_easy_cleanup(c);
  curl_global_cleanup();
}

// Un libro de una hoja escrito con libxlsxwriter en un archivo temporal; devuelve sus bytes.
std::string escribir_libro() {
  const auto ruta = std::filesystem::temp_directory_path() / "humo_brenvia.xlsx";
  lxw_workbook* libro = workbook_new(ruta.string().c_str());
  if (libro == nullptr) return {};
  lxw_worksheet* hoja = workbook_add_worksheet(libro, "Hoja");
  worksheet_write_string(hoja, 0, 0, "ok", nullptr);
  worksheet_write_number(hoja, 0, 1, 1234.5, nullptr);
  if (workbook_close(libro) != LXW_NO_ERROR) return {};
  std::ifstream f(ruta, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(f), {});
  f.close();
  std::filesystem::remove(ruta);
  return bytes;
}

TEST(humo, libro_xlsx) {
  const std::string libro = escribir_libro();
  EXPECT_GT(libro.size(), 1000u);
  EXPECT_EQ(libro.substr(0, 2), "PK");
}

// Lectura de un ZIP en memoria con funciones de E/S propias, como lo hace el programa.
struct memoria {
  const std::string* datos;
  ZPOS64_T pos;
};
voidpf abrir(voidpf op, const void*, int) { return op; }
uLong leer(voidpf, voidpf s, void* buf, uLong n) {
  auto* m = static_cast<memoria*>(s);
  uLong k = static_cast<uLong>(std::min<ZPOS64_T>(n, m->datos->size() - m->pos));
  std::memcpy(buf, m->datos->data() + m->pos, k);
  m->pos += k;
  return k;
}
ZPOS64_T decir(voidpf, voidpf s) { return static_cast<memoria*>(s)->pos; }
long mover(voidpf, voidpf s, ZPOS64_T d, int origen) {
  auto* m = static_cast<memoria*>(s);
  ZPOS64_T base = origen == ZLIB_FILEFUNC_SEEK_SET   ? 0
                  : origen == ZLIB_FILEFUNC_SEEK_CUR ? m->pos
                                                     : m->datos->size();
  if (base + d > m->datos->size()) return -1;
  m->pos = base + d;
  return 0;
}
int cerrar(voidpf, voidpf) { return 0; }
int error(voidpf, voidpf) { return 0; }

TEST(humo, minizip_en_memoria) {
  const std::string libro = escribir_libro();
  ASSERT_FALSE(libro.empty());
  memoria m{&libro, 0};
  zlib_filefunc64_def f{abrir, leer, nullptr, decir, mover, cerrar, error, &m};
  unzFile z = unzOpen2_64("memoria", &f);
  ASSERT_NE(z, nullptr);
  unz_global_info64 info;
  ASSERT_EQ(unzGetGlobalInfo64(z, &info), UNZ_OK);
  EXPECT_GE(info.number_entry, 5u);
  ASSERT_EQ(unzLocateFile(z, "xl/worksheets/sheet1.xml", 0), UNZ_OK);
  ASSERT_EQ(unzOpenCurrentFile(z), UNZ_OK);
  char buf[4096];
  int n = unzReadCurrentFile(z, buf, sizeof buf);
  EXPECT_GT(n, 0);
  EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK);  // aquí se comprueba el CRC
  unzClose(z);
}

TEST(humo, expat_sin_entidades_externas) {
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  ASSERT_NE(p, nullptr);
  int filas = 0;
  XML_SetUserData(p, &filas);
  XML_SetElementHandler(
      p,
      [](void* d, const XML_Char* n, const XML_Char**) {
        if (std::strstr(n, " row")) ++*static_cast<int*>(d);
      },
      nullptr);
  const char xml[] =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData><row/><row/></sheetData></worksheet>";
  EXPECT_EQ(XML_Parse(p, xml, static_cast<int>(std::strlen(xml)), XML_TRUE), XML_STATUS_OK);
  EXPECT_EQ(filas, 2);
  XML_ParserFree(p);
}

TEST(humo, icu_con_datos) {
  EXPECT_EQ(u_toupper(U'ß'), U'ß');
  EXPECT_EQ(u_toupper(U'é'), U'É');
  EXPECT_TRUE(u_isUWhiteSpace(0x3000));
  // El nombre de un carácter sale de los datos de ICU: falla si quedaron fuera del programa.
  char nombre[100];
  UErrorCode e = U_ZERO_ERROR;
  u_charName(0x00E9, U_UNICODE_CHAR_NAME, nombre, sizeof nombre, &e);
  ASSERT_TRUE(U_SUCCESS(e)) << u_errorName(e);
  EXPECT_STREQ(nombre, "LATIN SMALL LETTER E WITH ACUTE");
}

TEST(humo, httplib_por_loopback) {
  httplib::Server svr;
  svr.Get("/", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(nlohmann::ordered_json{{"estado", "ok"}}.dump(), "application/json");
  });
  int puerto = svr.bind_to_any_port("127.0.0.1");
  ASSERT_GT(puerto, 0);
  std::thread hilo([&] { svr.listen_after_bind(); });
  httplib::Client cli("127.0.0.1", puerto);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(5);
  auto r = cli.Get("/");
  svr.stop();
  hilo.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(nlohmann::json::parse(r->body)["estado"], "ok");
}

// "15.20" como lo cuenta PQlibVersion desde la versión 10: 150020.
int numero_de_version(const std::string& version) {
  const auto punto = version.find('.');
  return std::stoi(version.substr(0, punto)) * 10000 + std::stoi(version.substr(punto + 1));
}

TEST(humo, libpq_con_openssl) {
  // VERSION_LIBPQ es la del libpq.pc: el .pc, las cabeceras y la biblioteca son del mismo paquete.
  EXPECT_EQ(PQlibVersion(), numero_de_version(VERSION_LIBPQ));
  EXPECT_EQ(PQisthreadsafe(), 1);
  // Sin conexión, libpq dice con qué biblioteca de TLS se compiló (nada si se compiló sin TLS).
  const char* tls = PQsslAttribute(nullptr, "library");
  ASSERT_NE(tls, nullptr);
  EXPECT_STREQ(tls, "OpenSSL");
}

// Con BRENVIA_PRUEBA_PG (una cadena de conexión de libpq) se habla de verdad con ese servidor.
TEST(humo, libpq_select_por_tcp) {
  const char* cadena = std::getenv("BRENVIA_PRUEBA_PG");
  if (cadena == nullptr || *cadena == '\0') GTEST_SKIP() << "sin BRENVIA_PRUEBA_PG no hay servidor";
  std::unique_ptr<PGconn, decltype(&PQfinish)> conexion(PQconnectdb(cadena), PQfinish);
  ASSERT_EQ(PQstatus(conexion.get()), CONNECTION_OK) << PQerrorMessage(conexion.get());
  // inet_client_addr() es nulo cuando el cliente llega por un socket local y no por TCP.
  std::unique_ptr<PGresult, decltype(&PQclear)> r(
      PQexec(conexion.get(), "SELECT 1, inet_client_addr() IS NOT NULL"), PQclear);
  ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(conexion.get());
  ASSERT_EQ(PQntuples(r.get()), 1);
  EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "1");
  EXPECT_STREQ(PQgetvalue(r.get(), 0, 1), "t");
  std::printf("libpq: conectado a %s:%s, TLS %s\n", PQhost(conexion.get()), PQport(conexion.get()),
              PQsslInUse(conexion.get()) ? PQsslAttribute(conexion.get(), "protocol") : "no");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0) std::puts("ok");
  return rc;
}
