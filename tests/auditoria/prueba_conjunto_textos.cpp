// El conjunto de textos de la auditoría: bytes exactos, y nada se pierde al agrandarse.
#include <gtest/gtest.h>

#include <string>

#include "auditoria/conjunto_textos.h"

using brenvia::auditoria::conjunto_textos;

TEST(ConjuntoTextos, ComparaBytesExactos) {
  conjunto_textos c(4);
  using namespace std::string_literals;
  // Textos que se parecen: mismo prefijo, mismo largo, vacío, con NUL adentro, solo mayúsculas.
  const std::string textos[] = {"",
                                "a",
                                "ab",
                                "ba",
                                "A",
                                "a\0b"s,
                                "a\0c"s,
                                "20123456789",
                                "20123456780",
                                "²0123456789",
                                std::string(300, 'x'),
                                std::string(20000, 'y'),
                                std::string(3 << 20, 'z'),
                                std::string((1 << 20) - 1, 'w'),
                                "tras los largos"};
  for (const auto& t : textos) EXPECT_TRUE(c.agregar(t)) << t;
  for (const auto& t : textos) {
    EXPECT_TRUE(c.contiene(t)) << t;
    EXPECT_FALSE(c.agregar(t)) << t;
  }
  for (const std::string& ausente : {"b"s, "abc"s, "a\0"s, "2012345678"s, std::string(299, 'x'),
                                     std::string(20001, 'y'), std::string(3 << 20, 'w')})
    EXPECT_FALSE(c.contiene(ausente)) << ausente;
  EXPECT_EQ(c.cantidad(), std::size(textos));
}

TEST(ConjuntoTextos, AgrandarseNoPierdeNiDuplica) {
  // Empieza chico y recibe cien mil textos: se agranda muchas veces.
  conjunto_textos c(1);
  constexpr int N = 100000;
  for (int i = 0; i < N; ++i) ASSERT_TRUE(c.agregar("clave " + std::to_string(i)));
  for (int i = 0; i < N; i += 7) EXPECT_FALSE(c.agregar("clave " + std::to_string(i)));
  for (int i = 0; i < N; ++i) ASSERT_TRUE(c.contiene("clave " + std::to_string(i))) << i;
  EXPECT_FALSE(c.contiene("clave " + std::to_string(N)));
  EXPECT_EQ(c.cantidad(), static_cast<std::size_t>(N));
}
