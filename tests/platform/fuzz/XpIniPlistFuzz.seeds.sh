#!/usr/bin/env bash
# Seeds for the property-list reader: the forms the suite writes, indented
# files, comments, CDATA, entities, odd data and dates, nested containers.
set -euo pipefail
out=$1
head='<?xml version="1.0" encoding="utf-8"?>'
plist() { printf '%s\n<plist version="1.0"><dict>%s</dict></plist>\n' "$head" "$1"; }
plist '<key>a</key><string>x</string><key>b</key><integer>5</integer><key>c</key><true/><key>d</key><false/>' > "$out/kinds.xml"
plist '<key>e</key><real>2.000000000000000</real><key>f</key><data>0aff</data><key>g</key><date>2006:03:01T12:34:56Z</date>' > "$out/values.xml"
plist '<key>h</key><array><dict><key>Path</key><string>DCIM\100ABCDE\ABCD0001.JPG</string><key>Size</key><integer>42</integer></dict></array><key>i</key><dict/>' > "$out/history.xml"
plist '<key>k</key><!-- c --><integer>1</integer><key>k</key><integer>2</integer><key>n</key><dict/><key>n/x</key><true/><key>m/</key><false/>' > "$out/paths.xml"
plist '<key>s</key><string><![CDATA[x]]>&#233;&lt;&amp;</string><key>t</key><string> </string><key>u</key><data>abc</data><key>v</key><date>2006-03</date>' > "$out/texts.xml"
plist '<key>a</key><array><key>k</key>text<foo/><integer>1</integer><x:dict xmlns:x="u"/><array><array/></array></array><key></key><true/>' > "$out/tolerance.xml"
printf '%s\n<!DOCTYPE plist [<!ENTITY e "E"><!ENTITY x SYSTEM "file:///etc/hostname">]>\n<plist><dict><key>a</key><string>&e;&x;</string></dict></plist>\n' "$head" > "$out/entities.xml"
printf '%s\r\n<plist version="1.0">\r\n  <dict>\r\n\t<key>a</key>\r\n\t<array>\r\n\t\t<real>1,5</real>\r\n\t</array>\r\n  </dict>\r\n</plist>\r\n' "$head" > "$out/indented.xml"
printf 'not xml' > "$out/text"
printf '%s\n<!DOCTYPE plist [<!ENTITY e "<key>x</key><true/>"><!ENTITY t "text">]>\n<plist><dict><key>a</key><array>&e;&t;<?pi x?></array>&e;<key>b</key><string>&t;x</string></dict></plist>\n' "$head" > "$out/element-entities.xml"
printf '<plist xmlns:x="urn:x"><x:dict/><dict><key>a</key><x:true/><key>b</key><dict><key>c</key><![CDATA[ ]]></dict></dict></plist>' > "$out/namespaces.xml"
printf '\xff\xfe<\0p\0l\0i\0s\0t\0>\0<\0d\0i\0c\0t\0>\0<\0k\0e\0y\0>\0a\0<\0/\0k\0e\0y\0>\0<\0t\0r\0u\0e\0/\0>\0<\0/\0d\0i\0c\0t\0>\0<\0/\0p\0l\0i\0s\0t\0>\0' > "$out/utf16.xml"
# Records of a streamed array: duplicate keys, other kinds, containers under
# wanted keys, keys reaching into containers, elements that are not
# dictionaries, a dictionary ended by a stray node, values without text.
records='<dict><key>Path</key><string>A\1.JPG</string><key>Path</key><string>B</string><key>Size</key><integer>99999999999</integer><key>Created</key><date/></dict>'
records+='<dict><key>Path</key><true/><key>k</key><dict><key>Path</key><string>in</string></dict><key>k/Path</key><string>x</string><key>n</key><array/><key>n/0</key><integer>1</integer></dict>'
records+='<string>s</string><false/><key>k</key><foo/><array><dict/></array>'
records+='<dict><key>a</key><real>-0</real><key>s</key><string> <!-- c -->t<b/>u</string><key>Size</key><foo/><key>Size</key><integer> 7 </integer></dict>'
records+='<dict><key>k</key>stray<key>n</key><true/><key>a</key><date>2006:03:01T12:34:56Z</date><key>a</key><integer>1</integer></dict>'
records+='<dict><key>k</key><data>0aff</data><key>n</key><real>1e400</real><key>Path</key><string></string></dict>'
plist "<key>list</key><array>$records</array><key>h</key><array>$records</array>" > "$out/records-twice.xml"
plist "<key>ImportedFiles</key><array>$records<dict><key></key><true/><key>Path</key><string>after an empty key</string></dict></array>" > "$out/records.xml"
printf '%s\n<plist><dict><key>a</key><array>%s<dict><key>Path</key><string>C</string></dict><dict><key>Path</key><str' "$head" "$records" > "$out/records-cut.xml"
