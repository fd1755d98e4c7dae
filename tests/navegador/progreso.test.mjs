// Las subidas del tablero en Chromium real: la barra con el porcentaje y los megabytes enviados
// (con la subida frenada por la emulación de red del navegador), el botón ocupado hasta la
// respuesta, la página de resultado en la dirección de siempre, las fases de una restauración
// grande, el corte de la red y los formularios sin JavaScript.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SERVICIO, CAPTURAS, arrancar } from './comun.mjs';

const MIB = 1048576;

let entorno, datos, base, entrada, cookie, navegador, sql, paginaNueva;

before(async () => {
  entorno = await arrancar('brenvia-progreso-');
  ({ datos, base, entrada, cookie, navegador, sql, paginaNueva } = entorno);
  sql("UPDATE configuracion SET valor = '1'");
});

after(async () => {
  await entorno?.terminar();
});

async function estiloAplicado(pagina) {
  // Con el script de estilos en marcha el fondo deja de ser transparente.
  await pagina.waitForFunction(() => getComputedStyle(document.body).backgroundColor !== 'rgba(0, 0, 0, 0)');
}

// La subida sale del navegador a lo sumo a esos bytes por segundo.
async function frenarSubida(pagina, porSegundo) {
  const cdp = await pagina.context().newCDPSession(pagina);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: porSegundo });
}

// Anota, cada vez que cambia, el texto de la barra de la subida, su valor y el del botón del
// formulario (el global de la página sigue siendo el mismo cuando llega la respuesta).
async function anotarAvance(pagina, formulario) {
  await pagina.evaluate((selector) => {
    window.avances = [];
    const form = document.querySelector(selector);
    const boton = form.querySelector('button:not([data-aparte])');
    const caja = form.closest('[data-avance]') || form;
    const mirar = () => {
      const texto = caja.querySelector('.avance_subida p')?.textContent ?? '';
      const valor = caja.querySelector('.avance_subida [role="progressbar"]')?.getAttribute('aria-valuenow') ?? '';
      const v = { texto, valor, boton: boton.textContent, ocupado: boton.disabled };
      const antes = window.avances.at(-1);
      if (!antes || JSON.stringify(antes) !== JSON.stringify(v)) window.avances.push(v);
    };
    new MutationObserver(mirar).observe(caja, { subtree: true, childList: true, characterData: true, attributes: true });
  }, formulario);
}

// Un export de Mis Comprobantes de exactamente `bytes`: un comprobante y renglones sin CUIT.
function exportGrande(archivo, bytes) {
  let s = 'Fecha;Tipo;Nro. Doc. Emisor;Denominacion;Neto;IVA;Total\n' +
    '01/03/2024;1;20123456786;EMISOR GRANDE SA;1.000,00;210,00;1.210,00\n';
  const relleno = 'sin datos '.repeat(19) + 'x'.repeat(9) + '\n';
  s += relleno.repeat(Math.floor((bytes - s.length) / relleno.length));
  s += 'x'.repeat(bytes - s.length);
  fs.writeFileSync(archivo, s);
}

test('la auditoría muestra lo enviado y termina en la página de siempre', async () => {
  const archivo = path.join(datos, 'grande.csv');
  exportGrande(archivo, 40 * MIB);
  const p = await paginaNueva();
  try {
    await frenarSubida(p, 8 * MIB);
    await p.fill('#cliente_input', 'cliente grande');
    await p.setInputFiles('input[name="file"]', archivo);
    await anotarAvance(p, '#form_auditoria');
    await p.click('text=🔍 Auditar y Cruzar Comprobantes');
    await p.waitForFunction(() => /^Enviando… [3-6]\d %/.test(document.querySelector('.avance_subida p')?.textContent));
    await estiloAplicado(p);
    await p.screenshot({ path: path.join(CAPTURAS, 'progreso_subida.png') });
    await p.waitForURL(base + '/auditar', { timeout: 60000 });
    assert.equal(await p.textContent('h1'), '⚠️ SIN BASE APOC CARGADA');
    assert.match(await p.textContent('body'), /Comprobantes leídos del archivo: 1 \(1 nuevo\)\./);
    await estiloAplicado(p);
    assert.equal(sql("SELECT razon_social_emisor FROM comprobantes_historicos WHERE cliente = 'CLIENTE GRANDE'"), 'EMISOR GRANDE SA\n');

    const avances = await p.evaluate(() => window.avances);
    const enviando = avances.filter((a) => a.texto.startsWith('Enviando'));
    for (const a of enviando) {
      assert.match(a.texto, /^Enviando… \d{1,3} % · \d+,\d de 40,0 MB$/, a.texto);
      assert.equal(a.valor, /(\d+) %/.exec(a.texto)[1], a.texto);
      assert.deepEqual([a.boton, a.ocupado], ['⏳ Procesando…', true], a.texto);
    }
    const porcentajes = enviando.map((a) => Number(/(\d+) %/.exec(a.texto)[1]));
    const megas = enviando.map((a) => Number(/· (\d+,\d)/.exec(a.texto)[1].replace(',', '.')));
    assert.ok(new Set(porcentajes).size >= 5, `porcentajes vistos: ${porcentajes}`);
    assert.ok(porcentajes[0] < 50 && porcentajes.at(-1) >= 90, `porcentajes vistos: ${porcentajes}`);
    for (let i = 1; i < porcentajes.length; i++) {
      assert.ok(porcentajes[i] >= porcentajes[i - 1], `el porcentaje bajó: ${porcentajes}`);
      assert.ok(megas[i] >= megas[i - 1], `los megabytes bajaron: ${megas}`);
    }
    // Toda la subida salió, y el botón siguió ocupado hasta la respuesta.
    assert.deepEqual(avances.at(-1), { texto: 'Enviado: 40,0 MB. Procesando…', valor: '100', boton: '⏳ Procesando…', ocupado: true });
    assert.deepEqual(p.errores, []);

    // Recargar la página de resultado lleva al tablero, sin repetir la auditoría.
    const filas = sql("SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'CLIENTE GRANDE'");
    await p.reload();
    await p.waitForURL(base + '/');
    await p.waitForSelector('#form_auditoria');
    assert.equal(sql("SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'CLIENTE GRANDE'"), filas);

    // Volver atrás es volver al tablero, como tras un envío común.
    await p.goBack();
    await p.waitForURL(base + '/');
    await p.waitForSelector('#form_auditoria');
    assert.equal(await p.title(), 'Brenvia');
  } finally {
    sql("DELETE FROM comprobantes_historicos WHERE cliente = 'CLIENTE GRANDE'");
    await p.context().close();
  }
});

test('la restauración de un respaldo grande muestra sus fases', async () => {
  // Dos millones de comprobantes: unos 200 MB.
  const respaldo = path.join(datos, 'respaldo_grande.db');
  execFileSync('sqlite3', [respaldo, 'CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, ' +
    'cliente TEXT, fecha_factura TEXT, cuit_emisor TEXT, razon_social_emisor TEXT, imp_neto REAL, imp_iva REAL, ' +
    'imp_total REAL, fecha_auditoria TEXT, notificado INTEGER DEFAULT 0); ' +
    "CREATE TABLE configuracion (clave TEXT PRIMARY KEY, valor TEXT); INSERT INTO configuracion VALUES ('terminos_aceptados', '1'); " +
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) ' +
    'INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, ' +
    "imp_iva, imp_total, fecha_auditoria, notificado) SELECT 'RESPALDADO ' || (i % 100), '01/03/2024', '20123456786', " +
    "'EMISOR NUMERO ' || i, i, 0.21 * i, 1.21 * i, '01/04/2024 10:00', i % 2 FROM n;"]);
  const p = await paginaNueva();
  // Lo que dice el servicio, consultado mucho más seguido que la página: cada fase se ve.
  const delServicio = [];
  let consultando = true;
  const consultas = (async () => {
    while (consultando) {
      const { fase } = await (await fetch(base + '/estado-restauracion', { headers: { Cookie: cookie } })).json();
      if (fase !== delServicio.at(-1)) delServicio.push(fase);
      await new Promise((ok) => setTimeout(ok, 20));
    }
  })();
  try {
    await p.goto(base + '/');
    await anotarAvance(p, 'form[action="/restaurar-backup"]');
    const [selector] = await Promise.all([p.waitForEvent('filechooser'), p.click('text=📥 Restaurar')]);
    await selector.setFiles(respaldo);
    await p.waitForFunction(() => /^Copiando… [1-9]\d? %$/.test(document.querySelector('.avance_subida p')?.textContent),
      null, { timeout: 60000 });
    await estiloAplicado(p);
    await p.screenshot({ path: path.join(CAPTURAS, 'progreso_restauracion.png') });
    await p.waitForURL(base + '/restaurar-backup', { timeout: 120000 });
    assert.equal(await p.textContent('h1'), '¡BACKUP RESTAURADO CON ÉXITO!');
    assert.equal(sql('SELECT COUNT(*) FROM comprobantes_historicos'), '2000000\n');
    consultando = false;
    await consultas;

    // Las fases, en orden; la copia con su porcentaje, que solo sube y no llega a 100 antes de
    // terminar.
    const porFase = (textos) => textos.map((t) => t.replace(/\d+ %$/, 'N %')).filter((f, i, fs) => f !== fs[i - 1]);
    const fases = ['Verificando el respaldo…', 'Copiando… N %', 'Reemplazando la base de datos…'];
    assert.deepEqual(porFase(delServicio.filter((t) => t !== '')), fases, delServicio.join(' | '));
    assert.equal(delServicio.at(-1), '');
    const copiado = delServicio.filter((t) => t.startsWith('Copiando')).map((t) => Number(/(\d+) %/.exec(t)[1]));
    assert.ok(new Set(copiado).size >= 3, `copia: ${copiado}`);
    for (let i = 1; i < copiado.length; i++) assert.ok(copiado[i] > copiado[i - 1], `la copia bajó: ${copiado}`);
    assert.ok(copiado.every((n) => n <= 99), `la copia pasó de 99 %: ${copiado}`);
    // La página muestra lo que dice el servicio, tras lo enviado.
    const enLaPagina = (await p.evaluate(() => window.avances)).map((a) => a.texto)
      .filter((t) => t !== '' && !t.startsWith('Enviando'));
    assert.match(enLaPagina[0], /^Enviado: \d+,\d MB\. Procesando…$/);
    const vistas = porFase(enLaPagina.slice(1)).map((f) => fases.indexOf(f));
    assert.ok(vistas.includes(1) && !vistas.includes(-1), enLaPagina.join(' | '));
    assert.deepEqual(vistas, [...vistas].sort(), enLaPagina.join(' | '));
    const copiadoEnLaPagina = enLaPagina.filter((t) => t.startsWith('Copiando')).map((t) => Number(/(\d+) %/.exec(t)[1]));
    assert.deepEqual(copiadoEnLaPagina, [...copiadoEnLaPagina].sort((a, b) => a - b), enLaPagina.join(' | '));
    assert.deepEqual(p.errores, []);
  } finally {
    consultando = false;
    await consultas;
    fs.rmSync(respaldo, { force: true });
    sql('DELETE FROM comprobantes_historicos');
    await p.context().close();
  }
});

// La carga manual devuelve la página que lleva al tablero: escrita en el documento, igual lleva,
// y el estado dice lo cargado.
test('la carga manual por el formulario vuelve al tablero', async () => {
  const archivo = path.join(datos, 'apoc.csv');
  fs.writeFileSync(archivo, '20123456786;15/03/2023\n30999999990;01/01/2020\n');
  const p = await paginaNueva();
  try {
    await p.setInputFiles('input[name="file_apoc"]', archivo);
    await p.click('text=📥 Procesar Base Local');
    await p.waitForFunction(() => document.getElementById('lbl_estado')?.innerText === 'Base Local al día (2 CUITs)',
      null, { timeout: 10000 });
    assert.equal(p.url(), base + '/');
    assert.equal(await p.textContent('form[action="/cargar-base-manual"] button'), '📥 Procesar Base Local');
    assert.deepEqual(p.errores, []);
  } finally {
    await p.context().close();
  }
});

// Si la conexión se corta, la barra lo dice en castellano, el botón vuelve y se puede enviar de
// nuevo.
test('un corte de la red lo dice y deja volver a enviar', async () => {
  const archivo = path.join(datos, 'chico.csv');
  fs.writeFileSync(archivo, 'Fecha;Tipo;Nro. Doc. Emisor;Denominacion;Neto;IVA;Total\n' +
    '01/03/2024;1;20123456786;EMISOR CHICO SA;1,00;0,21;1,21\n');
  const p = await paginaNueva();
  try {
    await p.route('**/auditar', (ruta) => ruta.abort('connectionreset'));
    await p.fill('#cliente_input', 'cliente corte');
    await p.setInputFiles('input[name="file"]', archivo);
    await p.click('text=🔍 Auditar y Cruzar Comprobantes');
    await p.waitForFunction(() => document.querySelector('.avance_subida p')?.textContent.startsWith('❌'));
    assert.equal(await p.textContent('.avance_subida p'),
      '❌ Se cortó la conexión con Brenvia antes de recibir la respuesta. Vuelva a intentar.');
    const boton = p.locator('#form_auditoria button[type="submit"]');
    assert.equal(await boton.textContent(), '🔍 Auditar y Cruzar Comprobantes');
    assert.equal(await boton.isEnabled(), true);
    assert.equal(p.url(), base + '/');
    assert.equal(sql("SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'CLIENTE CORTE'"), '0\n');
    await p.unroute('**/auditar');
    await Promise.all([p.waitForURL(base + '/auditar'), boton.click()]);
    assert.match(await p.textContent('body'), /auditoría del cliente CLIENTE CORTE|ALERTA NOVEDADES ARCA - CLIENTE CORTE/);
  } finally {
    sql("DELETE FROM comprobantes_historicos WHERE cliente = 'CLIENTE CORTE'");
    await p.context().close();
  }
});

// Sin JavaScript, los formularios se envían como siempre.
test('sin JavaScript la auditoría se envía igual', async () => {
  const archivo = path.join(datos, 'sin_js.csv');
  fs.writeFileSync(archivo, 'Fecha;Tipo;Nro. Doc. Emisor;Denominacion;Neto;IVA;Total\n' +
    '01/03/2024;1;20123456786;EMISOR SIN JS SA;1,00;0,21;1,21\n');
  const p = await paginaNueva({ javaScriptEnabled: false });
  try {
    await p.fill('#cliente_input', 'cliente sin js');
    await p.setInputFiles('input[name="file"]', archivo);
    await Promise.all([p.waitForURL(base + '/auditar'), p.click('text=🔍 Auditar y Cruzar Comprobantes')]);
    assert.match(await p.textContent('body'), /auditoría del cliente CLIENTE SIN JS|ALERTA NOVEDADES ARCA - CLIENTE SIN JS/);
  } finally {
    sql("DELETE FROM comprobantes_historicos WHERE cliente = 'CLIENTE SIN JS'");
    await p.context().close();
  }
});

// La fase de la restauración se pide con la clave, como toda ruta, y no a otro sitio.
test('la consulta de la fase de la restauración tiene las negativas de toda ruta', async () => {
  const pedir = (cabeceras) => fetch(base + '/estado-restauracion', { headers: cabeceras });
  assert.equal((await pedir({})).status, 401);
  assert.equal((await pedir({ Cookie: cookie, 'Sec-Fetch-Site': 'cross-site' })).status, 403);
  const r = await pedir({ Cookie: cookie });
  assert.equal(r.status, 200);
  assert.deepEqual(await r.json(), { fase: '' });
});
