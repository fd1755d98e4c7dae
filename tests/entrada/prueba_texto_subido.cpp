// La entrada de texto: reconocimiento de ZIP, líneas, campos, CUIT, recorte, la codificación del
// texto y las variantes Unicode, con los ejemplos trabajados como tablas. Los ZIP64 los arman las
// herramientas de verdad (zip y el zipfile de Python), y se prueban también por HTTP.
#include <gtest/gtest.h>

#include <cstdio>

#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "comun/programas.h"
#include "entrada/comprimido_por_partes.h"
#include "entrada/texto_subido.h"
#include "lista/cargador_lista.h"

using namespace brenvia::entrada;

namespace {

// Las vistas de un recorrido (líneas o campos), en orden.
template <class R>
std::vector<std::string_view> juntar(const R& recorrido) {
  return std::vector<std::string_view>(recorrido.begin(), recorrido.end());
}

std::string unir(const std::vector<std::string_view>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "|" : "") + std::string(v[i]);
  return "[" + s + "]";
}

std::string unir_vistas(const std::vector<std::string_view>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "·" : "") + std::string(v[i]);
  return s;
}

}  // namespace

TEST(Lineas, SeparadoresDeLinea) {
  struct caso {
    std::string texto;
    std::string lineas;
  } casos[] = {
      {"", "[]"},
      {"\n", "[]"},
      {"a\r\nb\r\n", "[a|b]"},
      {"a\nb", "[a|b]"},
      {"a\rb\r", "[a|b]"},
      {"a\n\rb", "[a||b]"},
      {"a\n\nb", "[a||b]"},
      {"a\x0b"
       "b\x0c"
       "c\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       "[a|b|c|d|e|f]"},
      {"a\x1f"
       "b",
       "[a\x1f"
       "b]"},
      {"Tres puntos\x85 y sigue", "[Tres puntos| y sigue]"},
      {"\xc3\x85ngstr\xc3\xb6m", "[\xc3|ngstr\xc3\xb6m]"},
      {"\r\n\r\n", "[|]"},
  };
  for (const auto& k : casos) EXPECT_EQ(unir(juntar(lineas(k.texto))), k.lineas) << k.texto;
}

TEST(Lineas, FormasGrandesSeRecorrenEnteras) {
  // Muchas líneas vacías o sin nada, una sola línea enorme, y CR LF pegados: cuántas líneas salen,
  // la primera y la última.
  struct caso {
    const char* nombre;
    std::string texto;
    std::size_t cantidad;
    std::string primera, ultima;
  } casos[] = {
      {"un millón de saltos", std::string(1000000, '\n'), 1000000, "", ""},
      {"saltos y una línea al final", std::string(300000, '\n') + "fin", 300001, "", "fin"},
      {"x\\n repetido",
       [] {
         std::string s;
         for (int i = 0; i < 500000; ++i) s += "x\n";
         return s;
       }(),
       500000, "x", "x"},
      {"CR LF repetido",
       [] {
         std::string s = "a";
         for (int i = 0; i < 200000; ++i) s += "\r\n";
         return s;
       }(),
       200000, "a", ""},
      {"una línea de 8 MiB", std::string(8 << 20, 'x'), 1, std::string(8 << 20, 'x'),
       std::string(8 << 20, 'x')},
  };
  for (const auto& k : casos) {
    std::size_t cantidad = 0;
    std::string_view primera, ultima;
    for (auto linea : lineas(k.texto)) {
      if (cantidad++ == 0) primera = linea;
      ultima = linea;
    }
    EXPECT_EQ(cantidad, k.cantidad) << k.nombre;
    EXPECT_EQ(primera, k.primera) << k.nombre;
    EXPECT_EQ(ultima, k.ultima) << k.nombre;
  }
}

TEST(Campos, LineaConMuchosCampos) {
  std::string linea = "a";
  for (int i = 0; i < 100000; ++i) linea += ";" + std::to_string(i);
  std::size_t cantidad = 0;
  std::string_view ultimo;
  for (auto campo : separar_campos(linea)) {
    ++cantidad;
    ultimo = campo;
  }
  EXPECT_EQ(cantidad, 100001u);
  EXPECT_EQ(ultimo, "99999");
}

TEST(Campos, SeparadorPorLineaYCuit) {
  struct caso {
    std::string linea;
    std::string campos;
    std::string cuit;  // el del primer campo con CUIT, o vacío
  } casos[] = {
      {"20-12345678-9;EMPRESA DEMO S.A.;15/03/2023", "20-12345678-9·EMPRESA DEMO S.A.·15/03/2023",
       "20123456789"},
      {"\"27111111110\",\"01/02/2024\",\"Alta\"", "\"27111111110\"·\"01/02/2024\"·\"Alta\"",
       "27111111110"},
      {"20 12345678 9, 1.500,00", "20 12345678 9· 1.500·00", "20123456789"},
      {"01/02/2024;0003-00001234;30999999990;PROVEEDOR, S.R.L.;1.234,56",
       "01/02/2024·0003-00001234·30999999990·PROVEEDOR, S.R.L.·1.234,56", "30999999990"},
      {"Fecha;Tipo;Nro. Doc. Emisor", "Fecha·Tipo·Nro. Doc. Emisor", ""},
      {"", "", ""},
      {"a;b,c", "a·b,c", ""},
      {";", "·", ""},
      {",,", "··", ""},
      {"123.456.789,01", "123.456.789·01", ""},
      {"123.456.789,01;x", "123.456.789,01·x", "12345678901"},
      {"1/02/2023 10:00;x", "1/02/2023 10:00·x", "10220231000"},
      {"2012345678;201234567890", "2012345678·201234567890", ""},
      {"2012345678\xb2;x", "2012345678\xb2·x", "2012345678\xb2"},
  };
  for (const auto& k : casos) {
    auto campos = juntar(separar_campos(k.linea));
    EXPECT_EQ(unir_vistas(campos), k.campos) << k.linea;
    std::string cuit;
    for (auto c : campos)
      if (auto x = cuit_de_campo(c)) {
        cuit = *x;
        break;
      }
    EXPECT_EQ(cuit, k.cuit) << k.linea;
  }
}

TEST(Cuit, LimpiezaLatin1YUnicode) {
  EXPECT_EQ(limpiar_cuit(std::nullopt), "");
  EXPECT_EQ(limpiar_cuit("20.12345678.9"), "20123456789");
  EXPECT_EQ(limpiar_cuit("\xb9\xb2\xb3-x"), "\xb9\xb2\xb3");
  // Un campo UTF-8 leído como Latin-1: "ó" son dos bytes y el segundo es el superíndice tres.
  EXPECT_EQ(limpiar_cuit("Raz\xc3\xb3n 2012345678"),
            "\xb3"
            "2012345678");
  EXPECT_EQ(limpiar_cuit_unicode(std::nullopt), "");
  EXPECT_EQ(limpiar_cuit_unicode("20-12345678-9"), "20123456789");
  EXPECT_EQ(limpiar_cuit_unicode("2012345678\xc2\xb2"), "2012345678\xc2\xb2");
  // Dígitos arábigo-índicos: son dígitos y se quedan tal cual.
  EXPECT_EQ(limpiar_cuit_unicode("\xd9\xa2\xd9\xa0-x"), "\xd9\xa2\xd9\xa0");
  // UTF-8 inválido: los bytes sueltos se descartan.
  EXPECT_EQ(limpiar_cuit_unicode("2\xff"
                                 "0\xc3"),
            "20");
}

TEST(Recorte, Latin1YUnicode) {
  EXPECT_EQ(recortar("  01/02/2024\t"), "01/02/2024");
  EXPECT_EQ(recortar("\xa0"
                     "01/02/2024\xa0"),
            "01/02/2024");
  EXPECT_EQ(recortar(" a b "), "a b");
  EXPECT_EQ(recortar(" \t\x1f "), "");
  EXPECT_EQ(recortar_unicode("\xc2\xa0 acme \xe2\x80\x83"), "acme");
  EXPECT_EQ(recortar_unicode("\x1f"
                             "a b\x1c"),
            "a b");
  EXPECT_EQ(recortar_unicode(" \xe3\x80\x80 "), "");
  EXPECT_EQ(mayusculas_unicode("lácteos ñandú straße josé"), "LÁCTEOS ÑANDÚ STRASSE JOSÉ");
  EXPECT_EQ(mayusculas_unicode("a\xff"), "A\xef\xbf\xbd");
}

TEST(Latin1, SalidaEnUtf8) {
  EXPECT_EQ(latin1_a_utf8("\xd1"
                          "and\xfa"),
            "Ñandú");
  EXPECT_EQ(latin1_a_utf8("\xb2"), "\xc2\xb2");
  EXPECT_EQ(latin1_a_utf8("abc"), "abc");
}

TEST(Zip, ReconocimientoYPrimeraEntrada) {
  const std::string lista = "20123456789;01/01/2024\r\n27111111110;02/02/2024\r\n";
  struct caso {
    const char* nombre;
    std::string contenido;
    std::string lineas;
  } casos[] = {
      {"deflate", prueba::armar_zip({{"lista.csv", lista}}),
       "[20123456789;01/01/2024|27111111110;02/02/2024]"},
      {"guardado", prueba::armar_zip({{"lista.csv", lista, false}}),
       "[20123456789;01/01/2024|27111111110;02/02/2024]"},
      {"con bytes delante", "MZ basura delante" + prueba::armar_zip({{"l.txt", "a\nb"}}), "[a|b]"},
      {"con comentario", prueba::armar_zip({{"l.txt", "a\nb"}}, "comentario"), "[a|b]"},
      {"primera del directorio, no del cuerpo",
       prueba::armar_zip({{"segunda.txt", "dir"}, {"primera.txt", "cuerpo"}}, "", {1, 0}), "[dir]"},
      {"carpeta primero", prueba::armar_zip({{"carpeta/", "", false}, {"l.txt", "x"}}), "[]"},
      {"zip dentro de zip",
       prueba::armar_zip({{"otro.zip", prueba::armar_zip({{"x.txt", "hola"}}), false}}), ""},
  };
  for (const auto& k : casos) {
    EXPECT_TRUE(es_zip(k.contenido)) << k.nombre;
    const auto texto = abrir_texto_subido(k.contenido);
    auto lineas = juntar(texto);
    if (std::string(k.nombre) == "zip dentro de zip") {
      // El ZIP interior llega como bytes decodificados, no se vuelve a abrir.
      ASSERT_FALSE(lineas.empty());
      EXPECT_EQ(lineas[0].substr(0, 4), "PK\x03\x04");
      continue;
    }
    EXPECT_EQ(unir(lineas), k.lineas) << k.nombre;
  }
}

TEST(Zip, ElTextoAbiertoSeMueveConSusLineas) {
  // El valor que devuelve abrir_texto_subido es dueño de lo descomprimido: movido o guardado en un
  // vector que crece, sus líneas siguen siendo las del archivo (también las de una entrada corta,
  // que entra en el propio objeto del texto).
  const std::string corto = prueba::armar_zip({{"l.txt", "a\nb"}});
  const std::string largo =
      prueba::armar_zip({{"l.txt", std::string(100, 'x') + "\n\xEF\xBB\xBF"}});
  const std::string utf8 = prueba::armar_zip({{"l.txt",
                                               "\xEF\xBB\xBF\xC3\x91"
                                               "a\r\nb"}});
  std::vector<texto_subido> textos;
  for (const auto* contenido : {&corto, &largo, &utf8})
    textos.push_back(abrir_texto_subido(*contenido));
  texto_subido movido = std::move(textos[0]);
  EXPECT_EQ(unir(juntar(movido)), "[a|b]");
  EXPECT_EQ(unir(juntar(textos[1])), "[" + std::string(100, 'x') + "|\xEF\xBB\xBF]");
  EXPECT_EQ(textos[2].codificacion(), codificacion::utf8);
  EXPECT_EQ(unir(juntar(textos[2])),
            "[\xC3\x91"
            "a|b]");
}

// Las exportaciones de un ZIP (las entradas con un CUIT, sin carpetas) se leen cada una yendo
// derecho a su entrada desde la posición que dio el listado: solo esa se descomprime, también con
// bytes delante del ZIP o con las entradas guardadas en otro orden que el del directorio.
TEST(Zip, CadaExportacionSeLeeDerechoDesdeSuPosicion) {
  const std::string a = "01/01/2024;1;3;1;1;7;CUIT;20123456786;A;1,00;$;10;0;0;0;0;10\n";
  const std::string b = "02/01/2024;1;3;1;1;7;CUIT;20123456786;B;1,00;$;20;0;0;0;0;20\n";
  const std::string c = "03/01/2024;1;3;1;1;7;CUIT;20123456786;C;1,00;$;30;0;0;0;0;30\n";
  const std::vector<prueba::entrada_zip> entradas{{"LEAME.txt", "sin comprobantes\n"},
                                                  {"enero/", ""},
                                                  {"enero/A.csv", a},
                                                  {"B.csv", b, false},
                                                  {"LEAME2.txt", "nada"},
                                                  {"C.csv", c}};
  const std::string zip = prueba::armar_zip(entradas);
  struct caso {
    const char* nombre;
    std::string contenido;
  } casos[] = {
      {"tal cual", zip},
      {"con bytes delante", std::string(3 * COLA_ZIP, 'x') + zip},
      {"en otro orden en el cuerpo", prueba::armar_zip(entradas, "", {5, 3, 1, 0, 4, 2})},
  };
  for (const auto& k : casos) {
    const auto exportaciones = exportaciones_del_zip(k.contenido);
    ASSERT_EQ(exportaciones.size(), 3u) << k.nombre;
    const std::pair<std::string, std::string> esperadas[] = {
        {"enero/A.csv", a}, {"B.csv", b}, {"C.csv", c}};
    // De la última a la primera: ninguna depende de haber leído las anteriores.
    for (std::size_t i = exportaciones.size(); i-- > 0;) {
      EXPECT_EQ(exportaciones[i].nombre, esperadas[i].first) << k.nombre;
      const auto antes = entradas_descomprimidas();
      EXPECT_EQ(exportacion_del_zip(k.contenido, exportaciones[i].posicion), esperadas[i].second)
          << k.nombre << " " << i;
      EXPECT_EQ(entradas_descomprimidas() - antes, 1u) << k.nombre << " " << i;
    }
  }

  // Una posición que ya no lleva a una exportación sana falla con el mensaje de siempre: las
  // verificaciones de la lectura valen igual yendo derecho a la entrada.
  const auto exportaciones = exportaciones_del_zip(zip);
  ASSERT_EQ(exportaciones.size(), 3u);
  const posicion_zip de_b = exportaciones[1].posicion;
  // La entrada que la reemplaza mide lo mismo y va sin comprimir, así la posición sigue siendo la
  // de un registro del directorio.
  std::string b_sin_cuit = b;
  b_sin_cuit.replace(b.find("20123456786"), 11, "SIN-CUIT...");
  auto con_b = [&](prueba::entrada_zip otra) {
    auto cambiadas = entradas;
    cambiadas[3] = std::move(otra);
    return prueba::armar_zip(cambiadas);
  };
  struct falla {
    const char* nombre;
    std::string contenido;
    posicion_zip posicion;
    std::string mensaje;
  } fallas[] = {
      {"sin CUIT", con_b({"B.csv", b_sin_cuit, false}), de_b, "ya no tiene la exportación pedida"},
      {"crc roto", con_b({"B.csv", b, false, false, true}), de_b, "CRC"},
      {"cifrada", con_b({"B.csv", b, false, true}), de_b, "cifrado"},
      {"número fuera del directorio", zip, {de_b.en_directorio, 99}, "dañado"},
      {"fuera de un registro", zip, {de_b.en_directorio + 1, de_b.numero}, "dañado"},
      {"no es un ZIP", b, de_b, "ya no tiene la exportación pedida"},
  };
  for (const auto& k : fallas) {
    try {
      exportacion_del_zip(k.contenido, k.posicion);
      ADD_FAILURE() << k.nombre << ": no falló";
    } catch (const error_entrada& e) {
      EXPECT_NE(std::string(e.what()).find(k.mensaje), std::string::npos)
          << k.nombre << ": " << e.what();
    }
  }
}

TEST(Zip, NoReconocidosSeLeenComoTexto) {
  auto zip = prueba::armar_zip({{"l.txt", "a\nb"}});
  struct caso {
    const char* nombre;
    std::string contenido;
  } casos[] = {
      {"bytes tras el comentario", zip + "sobra"},
      {"cortado sin registro final", zip.substr(0, zip.size() - 10)},
      {"texto con PK al inicio", "PK\x03\x04 no es un zip"},
      {"vacío", ""},
  };
  for (const auto& k : casos) {
    EXPECT_FALSE(es_zip(k.contenido)) << k.nombre;
    EXPECT_NO_THROW(abrir_texto_subido(k.contenido)) << k.nombre;
  }
}

// Mirar el final de un contenido basta para descartar que sea un ZIP (así el lote no lee entero
// cada archivo de texto para saberlo): todo ZIP, también con el comentario más largo o con muchos
// más bytes delante que los de la cola, puede serlo por su cola; un texto sin la firma del
// registro final, no. La firma sola no alcanza para que lo sea.
TEST(Zip, LaColaBastaParaDescartarUnZip) {
  const std::string zip = prueba::armar_zip({{"l.txt", "a\nb"}});
  const std::string texto = std::string(3 * COLA_ZIP, 'x') + "\n";
  struct caso {
    const char* nombre;
    std::string contenido;
    bool es_zip, puede_serlo;
  } casos[] = {
      {"zip", zip, true, true},
      {"con el comentario más largo",
       prueba::armar_zip({{"l.txt", "a\nb"}}, std::string(0xFFFF, 'c')), true, true},
      {"con más bytes delante que la cola", texto + zip, true, true},
      {"con la primera entrada más larga que la cola", prueba::armar_zip({{"l.txt", texto, false}}),
       true, true},
      {"texto largo", texto, false, false},
      {"texto corto", "01/03/2024;1;20123456789\n", false, false},
      {"vacío", "", false, false},
      {"registro final con un comentario de más", zip + std::string(0x10000, 'c'), false, false},
      {"texto que termina en la firma del registro final",
       texto + prueba::FIN_DE_ZIP_SIN_DIRECTORIO, false, true},
  };
  for (const auto& k : casos) {
    const std::string_view c(k.contenido);
    EXPECT_EQ(es_zip(c), k.es_zip) << k.nombre;
    EXPECT_EQ(puede_ser_zip(c.substr(c.size() - std::min(c.size(), COLA_ZIP))), k.puede_serlo)
        << k.nombre;
  }
}

TEST(Zip, FallasConMensajeClaro) {
  struct caso {
    const char* nombre;
    std::string contenido;
    std::string mensaje;
  } casos[] = {
      {"sin entradas", prueba::armar_zip({}), "no contiene ningún archivo"},
      {"cifrado", prueba::armar_zip({{"l.txt", "secreto", false, true}}), "cifrado"},
      {"crc roto", prueba::armar_zip({{"l.txt", "datos", true, false, true}}), "CRC"},
      {"método desconocido", prueba::armar_zip({{"l.txt", "datos", false, false, false, 14}}),
       "método de compresión"},
  };
  for (const auto& k : casos) {
    try {
      abrir_texto_subido(k.contenido);
      ADD_FAILURE() << k.nombre << ": no falló";
    } catch (const error_entrada& e) {
      EXPECT_NE(std::string(e.what()).find(k.mensaje), std::string::npos)
          << k.nombre << ": " << e.what();
    }
  }
}

TEST(Zip, EntradaSobreElTopeNoSeDescomprime) {
  // Un byte más que el tope, de saltos de línea: unos 500 KiB comprimidos. Con el largo declarado
  // tal cual, o declarando menos de lo que de verdad descomprime (minizip no entrega más que lo
  // declarado, y el CRC de lo leído no coincide).
  const std::string zip = prueba::zip_repetido("grande.csv", "\n", TOPE_ENTRADA_ZIP + 1);
  std::string miente = zip;
  const std::size_t central = miente.rfind("PK\x01\x02");
  for (std::size_t pos : {std::size_t{22}, central + 24})
    miente.replace(pos, 4, std::string("\x00\x04\x00\x00", 4));
  struct caso {
    const char* nombre;
    const std::string& contenido;
    std::string mensaje;
  } casos[] = {
      {"declarada", zip, "supera el tamaño máximo de 512 MiB descomprimido: no se procesó nada."},
      {"declarada de menos", miente, "CRC"},
  };
  for (const auto& k : casos) {
    ASSERT_TRUE(es_zip(k.contenido)) << k.nombre;
    try {
      abrir_texto_subido(k.contenido);
      ADD_FAILURE() << k.nombre << ": no falló";
    } catch (const error_entrada& e) {
      EXPECT_NE(std::string(e.what()).find(k.mensaje), std::string::npos)
          << k.nombre << ": " << e.what();
    }
  }
  // Justo en el tope no falla por tamaño: se comprueba con un ZIP que declara el tope pero trae un
  // solo byte (la lectura se corta al terminar los datos y falla el CRC, no el tope).
  std::string en_tope = prueba::zip_repetido("l.csv", "\n", 1);
  const std::size_t dir = en_tope.rfind("PK\x01\x02");
  for (std::size_t pos : {std::size_t{22}, dir + 24})
    en_tope.replace(pos, 4, std::string("\x00\x00\x00\x20", 4));
  try {
    abrir_texto_subido(en_tope);
  } catch (const error_entrada& e) {
    EXPECT_EQ(std::string(e.what()).find("512 MiB"), std::string::npos) << e.what();
  }
}

namespace {

// Corre la orden con sh dentro de una carpeta nueva donde ya están los archivos dados, y devuelve
// lo que dejó en el archivo `salida`.
std::string archivo_de_herramienta(const std::string& orden,
                                   const std::vector<std::pair<std::string, std::string>>& archivos,
                                   const std::string& salida = "z.zip") {
  prueba::carpeta_temporal c;
  for (const auto& [nombre, datos] : archivos) prueba::escribir(c.ruta / nombre, datos);
  const auto r = prueba::correr_sh(orden, c.ruta);
  EXPECT_EQ(r.codigo, 0) << orden << ": " << r.salida;
  return prueba::leer(c.ruta / salida);
}

// Un comprobante de un emisor que estará en el padrón de las pruebas.
const std::string COMPROBANTE_LISTADO =
    "01/03/2024;1;00003;00001234;20123456789;EMISOR LISTADO;1.000,00;210,00;1.210,00";

// Los ZIP con registro final ZIP64, como los arman las herramientas: zip desde una tubería (no
// sabe el largo de antemano), zip -fz, y el zipfile de Python con más de 65 535 entradas (el
// registro clásico queda saturado en 0xFFFF) o con el registro ZIP64 pedido aunque no haga falta.
struct zip64_de_herramienta {
  const char* nombre;
  std::string orden;
};

const std::string PYTHON_MUCHAS_ENTRADAS =
    "/usr/bin/python3 -c \"\nimport zipfile\n"
    "with zipfile.ZipFile('z.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    z.write('l.csv')\n"
    "    for i in range(65535): z.writestr('vacio/%d' % i, '')\n"
    "    z.comment = b'hecho con Python'\n\"\n";

const std::string PYTHON_ZIP64_PEDIDO =
    "/usr/bin/python3 -c \"\nimport zipfile\nzipfile.ZIP_FILECOUNT_LIMIT = 0\n"
    "with zipfile.ZipFile('z.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    z.write('l.csv')\n    z.writestr('otro.txt', 'no se lee')\n\"\n";

const std::string PYTHON_AGREGADO =
    "/usr/bin/python3 -c \"\nimport zipfile\nzipfile.ZIP_FILECOUNT_LIMIT = 0\n"
    "with zipfile.ZipFile('z.zip', 'a', zipfile.ZIP_DEFLATED) as z:\n"
    "    z.write('l.csv')\n\"\n";

std::vector<zip64_de_herramienta> zips64() {
  return {
      {"zip desde una tubería", "cat l.csv | zip -q > z.zip"},
      {"zip -fz", "zip -q -fz z.zip l.csv"},
      {"zip -fz con dos archivos", "zip -q -fz z.zip l.csv otro.txt"},
      {"zip -fz sin comprimir", "zip -q -0 -fz z.zip l.csv otro.txt"},
      {"zip desde una tubería, con bytes delante",
       "cat l.csv | zip -q > a.zip && (printf 'MZ autoextra\\351ble '; cat a.zip) > z.zip"},
      {"zip -fz, con bytes delante",
       "zip -q -fz a.zip l.csv && (printf 'MZ autoextra\\351ble '; cat a.zip) > z.zip"},
      {"zipfile de Python con más de 65535 entradas y comentario", PYTHON_MUCHAS_ENTRADAS},
      {"zipfile de Python con registro ZIP64 pedido", PYTHON_ZIP64_PEDIDO},
      {"zipfile de Python agregado tras bytes delante (desplazamientos desde el comienzo)",
       "printf 'MZ autoextra\\351ble ' > z.zip\n" + PYTHON_AGREGADO},
  };
}

const std::vector<std::pair<std::string, std::string>> ARCHIVOS_ZIP64 = {
    {"l.csv", "Fecha;Tipo\n" + COMPROBANTE_LISTADO + "\n"}, {"otro.txt", "no se lee\n"}};

}  // namespace

TEST(Zip64, LasHerramientasRealesSeReconocenYSeLeeLaPrimeraEntrada) {
  for (const auto& k : zips64()) {
    const std::string zip = archivo_de_herramienta(k.orden, ARCHIVOS_ZIP64);
    EXPECT_TRUE(es_zip(zip)) << k.nombre;
    EXPECT_TRUE(
        puede_ser_zip(std::string_view(zip).substr(zip.size() - std::min(zip.size(), COLA_ZIP))))
        << k.nombre;
    try {
      EXPECT_EQ(unir(juntar(abrir_texto_subido(zip))), "[Fecha;Tipo|" + COMPROBANTE_LISTADO + "]")
          << k.nombre;
    } catch (const error_entrada& e) {
      ADD_FAILURE() << k.nombre << ": " << e.what();
    }
  }
}

TEST(Zip64, RegistroSinDirectorioDetrasNoEsZip) {
  // El registro ZIP64 de un ZIP desde una tubería, con el directorio central borrado: el registro
  // final no lleva a ningún directorio y el contenido es texto.
  std::string zip = archivo_de_herramienta("cat l.csv | zip -q > z.zip", ARCHIVOS_ZIP64);
  const std::size_t dir = zip.rfind("PK\x01\x02");
  ASSERT_NE(dir, std::string::npos);
  zip.replace(dir, 4, "XXXX");
  EXPECT_FALSE(es_zip(zip));
  EXPECT_NO_THROW(abrir_texto_subido(zip));
}

TEST(Zip64, LargoEnElCampoExtraConCrcRotoFalla) {
  // zip -fz deja el largo descomprimido solo en el campo extra ZIP64, y así minizip no llega a
  // comparar el CRC: la comparación tiene que hacerse igual. Se cambia el CRC en las dos cabeceras.
  for (const char* orden : {"zip -q -fz z.zip l.csv", "zip -q -0 -fz z.zip l.csv"}) {
    std::string zip = archivo_de_herramienta(orden, ARCHIVOS_ZIP64);
    const std::string crc = zip.substr(14, 4);
    for (std::size_t p = zip.find(crc); p != std::string::npos; p = zip.find(crc, p + 4))
      zip[p] = static_cast<char>(zip[p] ^ 1);
    try {
      abrir_texto_subido(zip);
      ADD_FAILURE() << orden << ": no falló";
    } catch (const error_entrada& e) {
      EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << orden << ": " << e.what();
    }
  }
}

class Zip64PorHttp : public prueba::con_servicio {};

TEST_F(Zip64PorHttp, AuditoriaDaElHallazgoYLaCargaManualLeeLaLista) {
  auto cli = servicio->cliente();
  for (const char* orden : {"cat l.csv | zip -q > z.zip", "zip -q -fz z.zip l.csv"}) {
    SCOPED_TRACE(orden);
    db = prueba::base_nueva(carpeta);
    // Bastantes filas para que zip las desinfle: guardadas tal cual, se leerían aun como texto.
    std::string filas = "20123456789;EMISOR LISTADO;01/01/2024\n";
    for (int i = 10; i < 60; ++i) filas += "200000000" + std::to_string(i) + ";OTRO;02/01/2024\n";
    const std::string lista = archivo_de_herramienta(orden, {{"l.csv", filas}});
    auto carga = cli.Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", lista}}));
    ASSERT_TRUE(carga);
    auto estado = cli.Get("/estado-arca");
    ASSERT_TRUE(estado);
    EXPECT_NE(estado->body.find("\"Base Local al día (51 CUITs)\""), std::string::npos)
        << estado->body;
    EXPECT_EQ(prueba::sqlite(db,
                             "SELECT COUNT(*) FROM base_apoc; SELECT fecha_inclusion FROM "
                             "base_apoc WHERE cuit = '20123456789';"),
              "51\n01/01/2024\n");

    auto r = cli.Post(
        "/auditar", prueba::formulario({{"cliente", "acme"}},
                                       {{"file", archivo_de_herramienta(orden, ARCHIVOS_ZIP64)}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("⚠️ ALERTA NOVEDADES ARCA - ACME"), std::string::npos);
    EXPECT_EQ(r->body.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos);
    EXPECT_NE(r->body.find("EMISOR LISTADO"), std::string::npos);
  }
}

namespace {

// Las líneas que da abrir_texto_subido, cada una en UTF-8, y su codificación.
std::pair<std::string, codificacion> lineas_en_utf8(const std::string& contenido) {
  const auto ls = abrir_texto_subido(contenido);
  std::vector<std::string> salida;
  for (auto linea : ls) salida.push_back(a_utf8(linea, ls.codificacion()));
  return {unir(std::vector<std::string_view>(salida.begin(), salida.end())), ls.codificacion()};
}

// Cada línea como la ven los lectores: el CUIT del primer campo que tiene uno (o nada) y los
// campos recortados, todo en UTF-8.
std::vector<std::string> filas_de(const std::string& contenido) {
  const auto ls = abrir_texto_subido(contenido);
  const auto cod = ls.codificacion();
  std::vector<std::string> filas;
  for (auto linea : ls) {
    std::string cuit, campos;
    for (auto campo : separar_campos(linea)) {
      if (auto c = cuit_de_campo(campo, cod); c && cuit.empty()) cuit = a_utf8(*c, cod);
      campos += "·" + a_utf8(recortar(campo, cod), cod);
    }
    filas.push_back("[" + cuit + "]" + campos);
  }
  return filas;
}

}  // namespace

TEST(Codificacion, ElTextoEnUtf8SoloSeCopiaSiCambia) {
  // Un texto cuyos bytes ya son los de UTF-8 se usa sin copiar (un nombre de cientos de MB no se
  // duplica); uno que cambia al convertirse se copia convertido.
  struct caso {
    std::string texto;
    codificacion cod;
    std::string utf8;
    bool sin_copia;
  } casos[] = {
      {"EMPRESA DEMO S.A.", codificacion::latin1, "EMPRESA DEMO S.A.", true},
      {"", codificacion::latin1, "", true},
      {"N\xdaMERO", codificacion::latin1, "N\xc3\x9aMERO", false},
      {"N\xc3\x9aMERO", codificacion::utf8, "N\xc3\x9aMERO", true},
      {"N\xc3MERO", codificacion::utf8, "N\xef\xbf\xbdMERO", false},
      {std::string(1000, 'x') + "\xe2\x82\xac", codificacion::utf8,
       std::string(1000, 'x') + "\xe2\x82\xac", true},
  };
  for (const auto& k : casos) {
    const texto_utf8 t(k.texto, k.cod);
    EXPECT_EQ(t.vista(), k.utf8) << k.texto;
    EXPECT_EQ(t.vista().data() == k.texto.data(), k.sin_copia) << k.texto;
  }
}

TEST(Codificacion, SeReconoceLaDelContenido) {
  struct caso {
    const char* nombre;
    std::string contenido;
    codificacion esperada;
    std::string lineas;  // en UTF-8
  } casos[] = {
      {"ASCII puro", "20123456789;ACME\r\nx", codificacion::latin1, "[20123456789;ACME|x]"},
      {"vacío", "", codificacion::latin1, "[]"},
      {"Latin-1 que no es UTF-8 válido", "MU\xd1OZ;\xb9", codificacion::latin1, "[MUÑOZ;¹]"},
      {"Latin-1 con un par que parece UTF-8 y otro que no", "\xc3\xb1 y \xd1", codificacion::latin1,
       "[Ã± y Ñ]"},
      {"Latin-1 con una secuencia cortada al final", "ACME \xc3", codificacion::latin1, "[ACME Ã]"},
      {"UTF-8 sin marca", "MUÑOZ;¹", codificacion::utf8, "[MUÑOZ;¹]"},
      {"UTF-8 de tres y cuatro bytes", "€ 🎉", codificacion::utf8, "[€ 🎉]"},
      {"forma larga de la barra (C0 AF)", "a\xc0\xaf", codificacion::latin1, "[aÀ¯]"},
      {"sustituto (ED A0 80)", "a\xed\xa0\x80", codificacion::latin1, "[aí\xc2\xa0\xc2\x80]"},
      {"más allá de U+10FFFF (F4 90 80 80)", "\xf4\x90\x80\x80", codificacion::latin1,
       "[ô\xc2\x90\xc2\x80\xc2\x80]"},
      {"marca de orden de bytes",
       "\xef\xbb\xbf"
       "12/02/2024;MUÑOZ",
       codificacion::utf8, "[12/02/2024;MUÑOZ]"},
      {"marca sola", "\xef\xbb\xbf", codificacion::utf8, "[]"},
      {"marca y ASCII",
       "\xef\xbb\xbf"
       "a\nb",
       codificacion::utf8, "[a|b]"},
      {"marca y bytes Latin-1: lo inválido sale como U+FFFD",
       "\xef\xbb\xbf"
       "MU\xd1OZ",
       codificacion::utf8, "[MU\xef\xbf\xbdOZ]"},
      {"marca dentro de un ZIP",
       prueba::armar_zip({{"l.csv",
                           "\xef\xbb\xbf"
                           "12/02/2024;MUÑOZ\n"}}),
       codificacion::utf8, "[12/02/2024;MUÑOZ]"},
      {"UTF-8 dentro de un ZIP", prueba::armar_zip({{"l.csv", "MUÑOZ"}}), codificacion::utf8,
       "[MUÑOZ]"},
  };
  for (const auto& k : casos) {
    const auto [lineas, cod] = lineas_en_utf8(k.contenido);
    EXPECT_EQ(cod, k.esperada) << k.nombre;
    EXPECT_EQ(lineas, k.lineas) << k.nombre;
  }
}

TEST(Codificacion, SeparadoresDeLineaEnUtf8) {
  // Letras cuyo segundo byte es 0x85 (Å, C3 85) o 0xA0 (à, C3 A0) no cortan nada; NEL (C2 85) sí.
  struct caso {
    std::string texto;
    std::string lineas;
  } casos[] = {
      {"Ångström;Å", "[Ångström;Å]"},
      {"a\xc2\x85"
       "b\xc2\x85",
       "[a|b]"},
      {"a\xc2\x85\xc2\x85"
       "b",
       "[a||b]"},
      {"a\r\n\xc2\x85"
       "b",
       "[a||b]"},
      {"ñ\x0b"
       "b\x0c"
       "c\x1c"
       "d\x1d"
       "e\x1e"
       "f\x1f"
       "g",
       "[ñ|b|c|d|e|f\x1f"
       "g]"},
      {"à\r\nÀ\r", "[à|À]"},
  };
  for (const auto& k : casos)
    EXPECT_EQ(unir(juntar(lineas(k.texto, codificacion::utf8))), k.lineas) << k.texto;
}

TEST(Codificacion, ClasesDeCaracteresEnUtf8) {
  const auto utf8 = codificacion::utf8;
  // Dígitos: 0-9 y ¹ ² ³ (C2 B9, C2 B2, C2 B3), los mismos que en Latin-1.
  EXPECT_EQ(cuit_de_campo("2012345678¹", utf8), "2012345678¹");
  EXPECT_EQ(cuit_de_campo("¹²³45678901", utf8), "¹²³45678901");
  EXPECT_EQ(cuit_de_campo("20-12345678-9", utf8), "20123456789");
  // "ó" es C3 B3: leída como Latin-1 sumaría un superíndice tres; en UTF-8 no es un dígito.
  EXPECT_EQ(cuit_de_campo("Razón 2012345678", utf8), std::nullopt);
  EXPECT_EQ(cuit_de_campo("Razón 2012345678"),
            "\xb3"
            "2012345678");
  EXPECT_EQ(cuit_de_campo("2\xc2"
                          "0123456789",
                          utf8),
            "20123456789");
  EXPECT_EQ(cuit_de_campo("²٠١٢٣٤٥٦٧٨٩", utf8), std::nullopt);
  EXPECT_EQ(limpiar_cuit("Nº 1-²", utf8), "1²");
  EXPECT_EQ(limpiar_cuit(std::nullopt, utf8), "");
  EXPECT_FALSE(solo_digitos(" 123", utf8));
  EXPECT_TRUE(solo_digitos("12¹²³", utf8));
  EXPECT_FALSE(solo_digitos("", utf8));
  EXPECT_FALSE(solo_digitos("1ó", utf8));
  EXPECT_FALSE(
      solo_digitos("\xc2"
                   "1",
                   utf8));
  // Espacios: los de Latin-1 (el duro es C2 A0, NEL C2 85); la "à" (C3 A0) no lo es.
  EXPECT_EQ(recortar("\xc2\xa0 MUÑOZ\t\xc2\xa0", utf8), "MUÑOZ");
  EXPECT_EQ(recortar("Allà", utf8), "Allà");
  EXPECT_EQ(recortar("Allà"), "All\xc3");
  EXPECT_EQ(recortar("\xc2\xa0\xc2", utf8), "\xc2");
  EXPECT_EQ(recortar("\xc2\x20", utf8), "\xc2");
  EXPECT_EQ(recortar(" \xc2\xa0\x1f ", utf8), "");
  EXPECT_EQ(recortar("\xe2\x80\x83x", utf8), "\xe2\x80\x83x");
  EXPECT_EQ(espacio_al_inicio("\xc2\xa0x", utf8), 2u);
  EXPECT_EQ(espacio_al_final("x\xc2\xa0", utf8), 2u);
  EXPECT_EQ(espacio_al_final("x\xc2\xa0", codificacion::latin1), 1u);
  EXPECT_EQ(espacio_al_final("x\xe2\x80\xa0", utf8), 0u);
  // Salida: el UTF-8 tal cual; cada tramo inválido, un U+FFFD.
  EXPECT_EQ(a_utf8("MUÑOZ", utf8), "MUÑOZ");
  EXPECT_EQ(a_utf8("a\xe2\x82"
                   "b",
                   utf8),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(a_utf8("\xed\xa0\x80", utf8), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(a_utf8("\xff\xc2", utf8), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(a_utf8("MU\xd1OZ", codificacion::latin1), "MUÑOZ");
}

TEST(Codificacion, ElMismoArchivoEnLatin1YEnUtf8DaLasMismasFilas) {
  // Un "Mis Comprobantes" escrito en UTF-8; iconv lo pasa a Latin-1 como lo guardaría otro
  // programa. Tiene letras cuyo segundo byte en UTF-8 es un separador (Å) o un espacio (à) en
  // Latin-1, un superíndice en el CUIT, espacios duros alrededor de un nombre, un NEL entre
  // líneas y un campo que leído como Latin-1 tendría once dígitos (la "ó" de "Razón").
  const std::string utf8 =
      "Fecha;Tipo;Nro. Doc. Emisor;Denominación Emisor;Imp. Total\r\n"
      "12/02/2024;1;20123456789;\u00a0MUÑOZ Y CÍA. S.R.L.\u00a0;1.210,00\r\n"
      "13/02/2024;1;2012345678¹;ÅNGSTRÖM Allà;605,00\u0085"
      "14/02/2024;Razón 2012345678;30999999990;Ñandú;1,00\r\n";
  const std::string latin1 =
      archivo_de_herramienta("iconv -f UTF-8 -t LATIN1 u.csv > l.csv", {{"u.csv", utf8}}, "l.csv");
  ASSERT_EQ(latin1.substr(0, 24), "Fecha;Tipo;Nro. Doc. Emi");
  ASSERT_NE(latin1.find("MU\xd1OZ"), std::string::npos);
  const std::vector<std::string> filas = {
      "[]·Fecha·Tipo·Nro. Doc. Emisor·Denominación Emisor·Imp. Total",
      "[20123456789]·12/02/2024·1·20123456789·MUÑOZ Y CÍA. S.R.L.·1.210,00",
      "[2012345678¹]·13/02/2024·1·2012345678¹·ÅNGSTRÖM Allà·605,00",
      "[30999999990]·14/02/2024·Razón 2012345678·30999999990·Ñandú·1,00",
  };
  const std::string con_marca = "\xef\xbb\xbf" + utf8;
  struct caso {
    const char* nombre;
    std::string contenido;
  } casos[] = {
      {"Latin-1", latin1},
      {"UTF-8 sin marca", utf8},
      {"UTF-8 con marca", con_marca},
      {"Latin-1 en un ZIP",
       archivo_de_herramienta("cat l.csv | zip -q > z.zip", {{"l.csv", latin1}})},
      {"UTF-8 con marca en un ZIP",
       archivo_de_herramienta("zip -q -fz z.zip l.csv", {{"l.csv", con_marca}})},
  };
  for (const auto& k : casos) EXPECT_EQ(filas_de(k.contenido), filas) << k.nombre;
}

class CodificacionPorHttp : public prueba::con_servicio {};

TEST_F(CodificacionPorHttp, ElMismoArchivoEnLatin1YEnUtf8GuardaYMuestraLasMismasFilas) {
  const std::string utf8 =
      "Fecha;Tipo;Nro. Doc. Emisor;Denominación Emisor;Imp. Total\r\n"
      "12/02/2024;1;20123456789;\u00a0MUÑOZ Y CÍA. S.R.L.\u00a0;1.210,00\u00a0\r\n"
      "14/02/2024;Razón 2012345678;30999999990;ÅNGSTRÖM Allà;1,00\r\n";
  const std::string latin1 =
      archivo_de_herramienta("iconv -f UTF-8 -t LATIN1 u.csv > l.csv", {{"u.csv", utf8}}, "l.csv");
  struct caso {
    const char* nombre;
    std::string contenido;
  } casos[] = {
      {"Latin-1", latin1},
      {"UTF-8 sin marca", utf8},
      {"UTF-8 con marca", "\xef\xbb\xbf" + utf8},
  };
  auto cli = servicio->cliente();
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    db = prueba::base_nueva(carpeta);
    brenvia::lista::procesar_contenido_apoc("20123456789;x;01/01/2024\n30999999990;y;01/01/2024\n");
    auto r =
        cli.Post("/auditar", prueba::formulario({{"cliente", "acme"}}, {{"file", k.contenido}}));
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("⚠️ ALERTA NOVEDADES ARCA - ACME"), std::string::npos);
    EXPECT_NE(r->body.find(">MUÑOZ Y CÍA. S.R.L.<"), std::string::npos);
    EXPECT_NE(r->body.find(">ÅNGSTRÖM Allà<"), std::string::npos);
    EXPECT_EQ(prueba::sqlite(db,
                             "SELECT fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, "
                             "imp_iva, imp_total FROM comprobantes_historicos ORDER BY id;"),
              "12/02/2024|20123456789|MUÑOZ Y CÍA. S.R.L.|1.0|20123456789.0|1210.0\n"
              "14/02/2024|30999999990|ÅNGSTRÖM Allà|-30999999989.0|30999999990.0|1.0\n");
  }
}

namespace {

// Un libro Excel mínimo: el libro, sus relaciones, las cadenas compartidas dadas y la hoja dada
// (su XML entero). Sin la hoja si viene vacía.
std::string libro_minimo(const std::string& hoja, const std::string& cadenas = "",
                         const std::string& estilos = "") {
  std::vector<prueba::entrada_zip> partes = {
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"H\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Target=\"/xl/worksheets/sheet1.xml\"/></Relationships>"}};
  if (!cadenas.empty()) partes.push_back({"xl/sharedStrings.xml", "<sst>" + cadenas + "</sst>"});
  if (!estilos.empty()) partes.push_back({"xl/styles.xml", estilos});
  if (!hoja.empty()) partes.push_back({"xl/worksheets/sheet1.xml", hoja});
  return prueba::armar_zip(partes);
}

}  // namespace

// Lo que entiende la entrada de comprobantes además del texto: cada contenido da sus líneas en
// UTF-8, de dónde salieron, o la falla con su mensaje.
TEST(Comprobantes, FormasQueSubenLosUsuarios) {
  const std::string x = "<worksheet><sheetData>";
  const std::string y = "</sheetData></worksheet>";
  struct caso {
    const char* nombre;
    std::string contenido;
    std::string lineas;  // o el comienzo del mensaje de la falla, tras "!"
    std::string origen;
  } casos[] = {
      {"UTF-16 con un par sustituto, uno suelto y un byte de más",
       std::string("\xFF\xFE"
                   "a\0\x3D\xD8\x00\xDE\n\0\x3D\xD8"
                   "b\0c",
                   15),
       "[a😀|\xEF\xBF\xBD"
       "b\xEF\xBF\xBD]",
       ""},
      {"UTF-16 de mayor primero", std::string("\xFE\xFF\0\xD1\0\n\0z", 8), "[Ñ|z]", ""},
      {"libro con celdas salteadas, fórmula, fonética y separadores en las celdas",
       libro_minimo(x +
                        "<row><c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"D1\" t=\"str\"><f>A1</f>"
                        "<v>a;b</v></c></row><row><c r=\"A2\"><v>-1.5E-3</v></c>"
                        "<c t=\"inlineStr\"><is><r><t>x\ny</t></r><rPh><t>no</t></rPh></is></c>"
                        "<c t=\"b\"><v>1</v></c></row>" +
                        y,
                    "<si><t>uno</t><rPh><t>fon</t></rPh></si>"),
       "[;uno;;a,b|-1,5E-3;x y;1]", "la hoja «H» del libro Excel"},
      {"libro con fechas: las de Excel y las de formato propio; un número sin formato de fecha",
       libro_minimo(x +
                        "<row><c r=\"A1\" s=\"1\"><v>45352.75</v></c><c s=\"2\"><v>45353</v></c>"
                        "<c s=\"0\"><v>45352</v></c><c s=\"3\"><v>5</v></c>"
                        "<c s=\"1\"><v>12</v></c></row>" +
                        y,
                    "",
                    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy;@\"/>"
                    "<numFmt numFmtId=\"165\" formatCode=\"&quot;d&#237;a&quot; 0\"/></numFmts>"
                    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
                    "<xf numFmtId=\"165\"/></cellXfs></styleSheet>"),
       "[01/03/2024;02/03/2024;45352;5;12]", "la hoja «H» del libro Excel"},
      {"ZIP de solo carpetas", prueba::armar_zip({{"a/", "", false}, {"a/b/", "", false}}),
       "!El archivo ZIP no tiene ningún archivo: solo carpetas.", ""},
      {"ZIP sin CUIT en ninguno: el primer archivo",
       prueba::armar_zip({{"a/", "", false}, {"uno.txt", "uno"}, {"dos.txt", "dos"}}), "[uno]",
       "el archivo «uno.txt» del ZIP (ninguno de sus 2 archivos tiene un CUIT)"},
      {"ZIP con el CUIT en el segundo, en UTF-16",
       prueba::armar_zip({{"uno.txt", "uno"},
                          {"dos.txt", std::string("\xFF\xFE"
                                                  "2\0"
                                                  "0\0"
                                                  "1\0"
                                                  "2\0"
                                                  "3\0"
                                                  "4\0"
                                                  "5\0"
                                                  "6\0"
                                                  "7\0"
                                                  "8\0"
                                                  "9\0",
                                                  24)}}),
       "[20123456789]", "el archivo «dos.txt» del ZIP"},
      {"libro con XML mal formado", libro_minimo(x + "<row>"),
       "!El libro Excel no se puede leer: el XML de su parte «xl/worksheets/sheet1.xml» está mal "
       "formado",
       ""},
      {"libro sin su hoja", libro_minimo(""),
       "!El libro Excel no se puede leer: le falta su parte «xl/worksheets/sheet1.xml».", ""},
      {"libro con entidades",
       libro_minimo("<!DOCTYPE w [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + x +
                    "<row><c t=\"inlineStr\"><is><t>&e;</t></is></c></row>" + y),
       "!El libro Excel no se puede leer: su parte «xl/worksheets/sheet1.xml» declara un tipo de "
       "documento",
       ""},
      {"una cadena compartida repetida hasta pasar el tope del texto",
       [&] {
         std::string filas;
         for (int i = 0; i < 520; ++i) filas += "<row><c t=\"s\"><v>0</v></c></row>";
         return libro_minimo(x + filas + y, "<si><t>" + std::string(1 << 20, 'a') + "</t></si>");
       }(),
       "!El texto del archivo supera el tamaño máximo de 512 MiB: no se procesó nada.", ""},
      {"página web", "  <HTML><BODY>hola</BODY></HTML>", "!El archivo es una página web (HTML)",
       ""},
      {"texto que empieza con < pero no es una página", "<20123456789>;x", "[<20123456789>;x]", ""},
  };
  for (const auto& k : casos) {
    try {
      const auto t = abrir_comprobantes_subidos(k.contenido);
      std::vector<std::string> salida;
      for (auto l : t) salida.push_back(a_utf8(l, t.codificacion()));
      EXPECT_EQ(unir(std::vector<std::string_view>(salida.begin(), salida.end())), k.lineas)
          << k.nombre;
      EXPECT_EQ(t.origen(), k.origen) << k.nombre;
    } catch (const error_entrada& e) {
      EXPECT_EQ(std::string(e.what()).rfind(k.lineas.substr(1), 0), 0u)
          << k.nombre << ": " << e.what();
    }
  }
  // El padrón no es un libro ni un texto UTF-16: sigue leyendo la primera entrada del ZIP y los
  // bytes tal cual.
  EXPECT_EQ(unir(juntar(abrir_texto_subido(libro_minimo(x + y)))).substr(0, 10), "[<workbook");
  EXPECT_EQ(abrir_texto_subido(std::string("\xFF\xFE"
                                           "a\0",
                                           4))
                .texto(),
            std::string("\xFF\xFE"
                        "a\0",
                        4));
}
