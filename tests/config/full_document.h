// A config.xml that uses every element the reader knows, shared by the
// reader and writer tests and the test of the configuration's manual page.
#pragma once

namespace bastivo::test {

// A document the reader fills every stored field from; access and attack
// names are the blank the writer uses, so that a save reproduces them.
inline const char* const kFullDocument = R"(<?xml version="1.0"?>
<site name="Bücher 中文 &amp; more" url="shop.example" ip="192.168.1.20" port="8080" listen_port="8000" start_count="3" ttl="45" ssl="enable" get_body="allow" max_connections_per_ip="64" max_tls_handshakes="512" drain_seconds="8">
 <ssl>
  <file type="server certificate" name="server.pem"/>
  <file type="server key" name="server.key"/>
  <file type="ca certificate" name="ca.pem"/>
 </ssl>
 <policy type="static" detect_only="1">
  <filter type="method">
   <rule keyword="GET" status="valid" description="Fetch"/>
   <rule keyword="POST" status="invalid"/>
  </filter>
  <filter type="buffer">
   <rule name="Url" status="valid" description="target" length="1024"/>
   <rule name="Cookie" status="invalid" length="4096"/>
  </filter>
  <filter type="group">
   <rule name="SQL injection" status="valid" description="SQL" id="1"/>
   <rule name="Cross-site scripting" status="valid" id="2"/>
  </filter>
  <filter type="file" enable="1">
   <rule name=".exe" keyword="\.exe$" status="valid" description="programs" view="decoded"/>
   <rule name=".bat" keyword="\.bat$" status="invalid"/>
  </filter>
  <filter type="basic">
   <rule name="union select" keyword="union.+select" status="valid" description="q" group="1" view="decoded"/>
   <rule name="script tag" keyword="&lt;script[^&gt;]*&gt;" status="valid" group="2" view="Decoded"/>
   <rule name="format" keyword="%n" status="valid" group="2" view="both"/>
   <rule name="spelt" keyword="%x" status="valid" group="2" view="Both"/>
   <rule name="sql grammar" status="valid" group="2" detector="sql"/>
  </filter>
 </policy>
 <policy type="dynamic" static_lrn_enable="1" dynamic_lrn_enable="1" static_enable="0" dynamic_enable="1">
  <trust ip="10.0.0.9"/>
  <file name="profile.xml"/>
 </policy>
 <authentication status="valid">
  <file name="passwd"/>
 </authentication>
 <dos-protect enable="1" status="429">
  <ip max="600" damp="30" timeout="60"/>
 </dos-protect>
 <log>
  <file type="access" name=" " enable="1" format="combined"/>
  <file type="attack" name=" " enable="0" format="json"/>
  <file type="system" name="operation.log" enable="1"/>
 </log>
 <metrics enable="1" address="127.0.0.2" port="9200"/>
 <real-ip proxy_protocol="1">
  <from ip="127.0.0.1"/>
  <from ip="10.0.0.0/8"/>
  <from ip="2001:db8::/32"/>
 </real-ip>
</site>
)";

}  // namespace bastivo::test
