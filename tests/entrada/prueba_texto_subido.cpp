// La entrada de texto: reconocimiento de ZIP, líneas, campos, CUIT, recorte y las variantes
// Unicode, con los ejemplos trabajados como tablas.
#include <gtest/gtest.h>

#include "comun/ayuda.h"
#include "entrada/comprimido_por_partes.h"
#include "entrada/texto_subido.h"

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
    std::string descomprimido;
    auto lineas = juntar(abrir_texto_subido(k.contenido, descomprimido));
    if (std::string(k.nombre) == "zip dentro de zip") {
      // El ZIP interior llega como bytes decodificados, no se vuelve a abrir.
      ASSERT_FALSE(lineas.empty());
      EXPECT_EQ(lineas[0].substr(0, 4), "PK\x03\x04");
      continue;
    }
    EXPECT_EQ(unir(lineas), k.lineas) << k.nombre;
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
    std::string descomprimido;
    EXPECT_NO_THROW(abrir_texto_subido(k.contenido, descomprimido)) << k.nombre;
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
      std::string descomprimido;
      abrir_texto_subido(k.contenido, descomprimido);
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
      std::string descomprimido;
      abrir_texto_subido(k.contenido, descomprimido);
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
    std::string descomprimido;
    abrir_texto_subido(en_tope, descomprimido);
  } catch (const error_entrada& e) {
    EXPECT_EQ(std::string(e.what()).find("512 MiB"), std::string::npos) << e.what();
  }
}
