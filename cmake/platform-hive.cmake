# HKEY_LOCAL_MACHINE of a suite folder: the suite's installation data, so that
# its programs find one another and their folders.  Also used at install time.
function(lumaroo_write_machine_hive file suite)
  set(version "1.0")
  set(root "HKEY_LOCAL_MACHINE\\Software\\Vexa Corporation\\Lumaroo")
  # Values are quoted texts: escape the two characters the format escapes.
  foreach(pair "suite_q;${suite}" "importer_q;${suite}/Importer" "browser_q;${suite}/Browser")
    list(GET pair 0 var)
    list(GET pair 1 path)
    string(REPLACE "\\" "\\\\" path "${path}")
    string(REPLACE "\"" "\\\"" path "${path}")
    set(${var} "${path}")
  endforeach()
  file(CONFIGURE OUTPUT "${file}" @ONLY NEWLINE_STYLE UNIX CONTENT
"Windows Registry Editor Version 5.00

[@root@]
\"InstalledLocation\"=\"@suite_q@\"

[@root@\\Browser]
\"CurrentVersion\"=\"@version@\"

[@root@\\Browser\\@version@]
\"InstalledLocation\"=\"@browser_q@\"
\"ExeName\"=\"LMRBrowser\"

[@root@\\Importer]

[@root@\\Importer\\DCF]
\"CurrentVersion\"=\"@version@\"

[@root@\\Importer\\DCF\\@version@]
\"InstalledLocation\"=\"@importer_q@\"
\"ExeName\"=\"LMRDCFImporter\"

")
endfunction()
