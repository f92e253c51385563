# corvane_add_package(<target> DIR <folder> [GENERATOR <exe target>])
#
# An object library that embeds a package folder into whatever links it: every file its
# `manifest` names (each under its resource name and type) and the helper programs of helpers/.
# Files named in the folder's `generated` list are made at build time by GENERATOR. The configure
# step fails with a clear message when the manifest names a file the folder does not hold, or a
# resource the program never asks for.

# Resources the unpacking asks for by fixed name (both packages; "2" marks a second package's).
set(CORVANE_PACKAGE_FIXED_RESOURCES
  Ramdisk_RecoveryimageFile:IMG UserdataimageFile:IMG BootimageFile:IMG Primary_gptFile:BIN
  Secondary_gptFile:BIN ZimageFile:BIN RamdiskFile:IMG SystemimageFile:IMG zImage_recoveryFile:BIN
  xloadFile:BIN NPRG6260File:HEX PartitionFile:MBN AmssFile:MBN AmsshdFile:MBN AllFile:MBN
  CEfsFile:MBN AppEfsFile:MBN EfsFile:MBN NandimageFile:MBN DblFile:MBN FsblFile:MBN OsblFile:MBN
  Oemsbl1File:MBN Oemsbl2dlFile:MBN DSP1File:MBN DSP2File:MBN CDROMFile:ISO FAT16File:IMA
  ResimageFile:MBN CfgdataFile:MBN OemRPMFile:MBN AppsBootloaderFile:MBN AppsImageHeaderFile:MBN
  AppsImageFile:MBN AppsBootloaderHeaderFile:MBN BATFiles:BAT ConfigFile:INI
  RecoveryimageFile:IMG SplashimageFile:BIN
  NPRG6260File2:HEX PartitionFile2:MBN AmssFile2:MBN AmsshdFile2:MBN AllFile2:MBN CEfsFile2:MBN
  AppEfsFile2:MBN EfsFile2:MBN DSP1File2:MBN DSP2File2:MBN CDROMFile2:ISO FAT16File2:IMA
  ResimageFile2:MBN CfgdataFile2:MBN AppsBootloaderHeaderFile2:MBN AppsBootloaderFile2:MBN
  AppsImageFile2:MBN ConfigFile2:INI)

# The helper programs and libraries, always ours: resource:type:target.
set(CORVANE_PACKAGE_HELPERS
  DoShiftDeviceFile:EXE:DoShiftDevice DoShiftNetFile:EXE:DoShiftNetFile
  HexToBinFile:DLL:HexToBin ResetModemFile:EXE:resetmodem InstallDriverFile:EXE:InstallDriver)
# The second package's helpers, when the package has one.
set(CORVANE_PACKAGE_HELPERS2 DoShiftDeviceFile2:EXE:DoShiftDevice HexToBinFile2:DLL:HexToBin)

function(_corvane_rule_name file out_name out_type)
  string(FIND "${file}" "." dot)
  if(dot EQUAL -1)
    set(${out_name} "${file}File" PARENT_SCOPE)
    set(${out_type} "BIN" PARENT_SCOPE)
  else()
    string(SUBSTRING "${file}" 0 ${dot} stem)
    math(EXPR after "${dot} + 1")
    string(SUBSTRING "${file}" ${after} -1 ext)
    string(TOUPPER "${ext}" ext)
    set(${out_name} "${stem}File" PARENT_SCOPE)
    set(${out_type} "${ext}" PARENT_SCOPE)
  endif()
endfunction()

# The resources a package's Config.ini asks for: its fastboot list's bare files and its
# part-of-EFS files.
function(_corvane_config_resources ini out)
  set(found "")
  file(STRINGS "${ini}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^DL[0-9]+=[^|]*\\|[ \t]*([^ \t\\\\/]+)[ \t]*$")
      _corvane_rule_name("${CMAKE_MATCH_1}" n t)
      string(TOUPPER "${n}:${t}" key)
      list(APPEND found "${key}")
    elseif(line MATCHES "^AF[0-9]+=(.*)$")
      string(REGEX REPLACE ".*/" "" leaf "${CMAKE_MATCH_1}")
      string(FIND "${leaf}" "." dot)
      if(dot EQUAL -1)
        string(TOUPPER "File:${leaf}" key)
      else()
        _corvane_rule_name("${leaf}" n t)
        string(TOUPPER "${n}:${t}" key)
      endif()
      list(APPEND found "${key}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(corvane_add_package target)
  cmake_parse_arguments(ARG "" "DIR;GENERATOR" "" ${ARGN})
  get_filename_component(dir "${ARG_DIR}" ABSOLUTE)
  set(manifest "${dir}/manifest")
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "Package ${dir}: no manifest")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")

  set(generated_list "${dir}/generated")
  set(generated_names "")
  if(EXISTS "${generated_list}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${generated_list}")
    file(STRINGS "${generated_list}" glines REGEX "^[^#]")
    foreach(gline IN LISTS glines)
      string(REGEX MATCH "^[^ \t]+" gname "${gline}")
      list(APPEND generated_names "${gname}")
    endforeach()
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(MAKE_DIRECTORY "${out_dir}")

  # name|type|path triples, and what the build must make first.
  set(entries "")
  set(depends "")
  set(generated_outputs "")
  set(ini "")
  set(has_second OFF)
  file(STRINGS "${manifest}" lines)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    list(GET fields 0 file)
    if(count EQUAL 3)
      list(GET fields 1 name)
      list(GET fields 2 type)
    elseif(count EQUAL 1)
      get_filename_component(leaf "${file}" NAME)
      _corvane_rule_name("${leaf}" name type)
    else()
      message(FATAL_ERROR "Package ${manifest}: \"${line}\": give a file, or a file, a resource name and a type")
    endif()
    if(NOT name MATCHES "^[A-Za-z0-9_.]+$" OR NOT type MATCHES "^[A-Za-z0-9_.]+$")
      message(FATAL_ERROR "Package ${manifest}: bad resource name or type in \"${line}\"")
    endif()
    get_filename_component(leaf "${file}" NAME)
    if(EXISTS "${dir}/${file}")
      get_filename_component(path "${dir}/${file}" ABSOLUTE)
      list(APPEND depends "${path}")
    elseif(leaf IN_LIST generated_names AND ARG_GENERATOR)
      set(path "${out_dir}/${leaf}")
      list(APPEND generated_outputs "${path}")
    else()
      message(FATAL_ERROR "Package ${dir}: the manifest names \"${file}\", which the folder does not hold")
    endif()
    if(path MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "Package ${dir}: the path of \"${file}\" cannot be embedded")
    endif()
    string(TOUPPER "${name}:${type}" key)
    if(key STREQUAL "CONFIGFILE:INI")
      set(ini "${path}")
    elseif(key STREQUAL "CONFIGFILE2:INI")
      set(has_second ON)
    endif()
    list(APPEND entries "${name}|${type}|${path}|${line}")
  endforeach()

  # Every resource must be one the program asks for: a fixed name of the unpacking, or a file of
  # the package's own fastboot list or part-of-EFS list.
  set(allowed "")
  foreach(fixed IN LISTS CORVANE_PACKAGE_FIXED_RESOURCES)
    string(TOUPPER "${fixed}" fixed)
    list(APPEND allowed "${fixed}")
  endforeach()
  if(ini)
    _corvane_config_resources("${ini}" asked)
    list(APPEND allowed ${asked})
  endif()
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 type)
    list(GET parts 3 line)
    string(TOUPPER "${name}:${type}" key)
    if(NOT key IN_LIST allowed)
      message(FATAL_ERROR "Package ${dir}: \"${line}\" is the resource ${name} of type ${type}, which the program never asks for")
    endif()
  endforeach()

  # The helpers, built here.
  set(helpers ${CORVANE_PACKAGE_HELPERS})
  if(has_second)
    list(APPEND helpers ${CORVANE_PACKAGE_HELPERS2})
  endif()
  set(helper_targets "")
  foreach(helper IN LISTS helpers)
    string(REPLACE ":" ";" parts "${helper}")
    list(GET parts 0 name)
    list(GET parts 1 type)
    list(GET parts 2 tgt)
    list(APPEND entries "${name}|${type}|$<TARGET_FILE:${tgt}>|helper")
    list(APPEND helper_targets ${tgt})
  endforeach()

  if(generated_outputs)
    add_custom_command(OUTPUT ${generated_outputs}
      COMMAND ${ARG_GENERATOR} "${generated_list}" "${out_dir}"
      DEPENDS ${ARG_GENERATOR} "${generated_list}"
      COMMENT "Making the images of package ${target}")
  endif()

  # One .incbin per file, and the table the resources layer reads.
  set(asm ".section .rodata.corvane_package,\"a\"\n")
  set(table "#include \"platform/resources.h\"\n\nextern \"C\" {\n")
  set(rows "")
  set(index 0)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 type)
    list(GET parts 2 path)
    string(APPEND asm ".balign 16\n.global corvane_res_${index}_begin\n.global corvane_res_${index}_end\n")
    string(APPEND asm "corvane_res_${index}_begin:\n.incbin \"${path}\"\ncorvane_res_${index}_end:\n")
    string(APPEND table "extern const unsigned char corvane_res_${index}_begin[];\n")
    string(APPEND table "extern const unsigned char corvane_res_${index}_end[];\n")
    string(APPEND rows "    {\"${name}\", \"${type}\", corvane_res_${index}_begin, corvane_res_${index}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
  string(APPEND table "extern const platform::ResourceRecord corvane_resource_table[] = {\n${rows}};\n")
  string(APPEND table "extern const std::size_t corvane_resource_count = ${index};\n}\n")

  file(GENERATE OUTPUT "${out_dir}/package.S" CONTENT "${asm}")
  file(GENERATE OUTPUT "${out_dir}/package_table.cpp" CONTENT "${table}")

  add_library(${target} OBJECT "${out_dir}/package.S" "${out_dir}/package_table.cpp")
  # The cache cannot see the bytes an .incbin pulls in.
  set_target_properties(${target} PROPERTIES ASM_COMPILER_LAUNCHER "")
  target_include_directories(${target} PRIVATE ${CORVANE_SOURCE_ROOT})
  # A stamp that is newer than every helper file, so a rebuilt helper is embedded again.
  list(REMOVE_DUPLICATES helper_targets)
  add_custom_command(OUTPUT "${out_dir}/helpers.stamp"
    COMMAND ${CMAKE_COMMAND} -E touch "${out_dir}/helpers.stamp"
    DEPENDS ${helper_targets})
  set_source_files_properties("${out_dir}/package.S" PROPERTIES
    OBJECT_DEPENDS "${depends};${generated_outputs};${out_dir}/helpers.stamp")
  add_dependencies(${target} ${helper_targets})
  # The images and the stamp are made before the package's objects.
  add_custom_target(${target}_files DEPENDS ${generated_outputs} "${out_dir}/helpers.stamp")
  add_dependencies(${target} ${target}_files)
endfunction()
